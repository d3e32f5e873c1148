// soak_project PROJECT LINE1 LINE2: saves the project of the controller soak. Controller "Ctl" scans
// device 5 on COM1 (serial port LINE1) and device 6 on COM2 (LINE2), as fieldsim serves them with
// --device addr=N,pid=<kProgramId>,scan=12,override=4. Its internal program counts the blinks of a
// 2 s PWM ("Count"), writes the count into block B1 of both devices (W1, W2) and reads B1 back (R1, R2).

#include <cstdio>

#include "project_model/ProjectMgr.h"
#include "tests/support/runtime/CommPortFixture.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--program-id") {
        std::printf("%lld\n", static_cast<long long>(porttest::kProgramId));
        return 0;
    }
    if (argc != 4) {
        std::fprintf(
            stderr, "usage: soak_project PROJECT LINE1 LINE2   (or --program-id: the devices' program id)\n");
        return 2;
    }
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    porttest::AddSerialChannel(def.get(), "COM1", argv[2], {5});
    porttest::AddSerialChannel(def.get(), "COM2", argv[3], {6});
    DeviceDef* internal = porttest::InternalDevice(def.get());
    porttest::AddBlinkCounter(internal);
    for (const auto& [name, comm, address] : {std::tuple{"W1", "COM1", 5}, std::tuple{"W2", "COM2", 6}}) {
        WAVFncBlkDef* write = porttest::WriteBlock(name, comm, address, "B1", 0.0);
        write->input1 = BlockInputRef("Count", 0.0, 1, write->input1.kind);
        internal->AddBlock(BlockHandle(write));
    }
    internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("R1", "COM1", 5, "B1")));
    internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("R2", "COM2", 6, "B1")));
    return porttest::SaveControllerProject(std::move(def), argv[1], "soak_project");
}
