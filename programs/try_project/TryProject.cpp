// try_project PROJECT LINE: saves the project that scripts/try-controller.sh runs trelvo_controller on.
// Controller "Controller1" scans, on its comm channel "Line1" (the serial port LINE), the devices
// "Boiler" (address 1), "Valves" (3) and "Room" (4), each with one settable value "Value", as fieldsim
// serves them with the settings `try_project --devices` prints. Its internal program blinks (a PWM on
// for half of 2 s), counts the blinks and writes the blink into Boiler, the count into Valves and
// 21.5 into Room, so that the values the tool prints move.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "programs/try_project/ProjectParts.h"
#include "runtime/ScanReqDB.h"

using namespace projectparts;

namespace {

// The program identity fieldsim's devices report, the one their definitions carry.
constexpr int64_t kProgramId = 0x0102030405060708;
// The devices' hardware type: DEV32.
constexpr int32_t kHardwareType = 26;

struct TryDevice {
    int32_t address;
    const char* name;
};
constexpr TryDevice kDevices[] = {{1, "Boiler"}, {3, "Valves"}, {4, "Room"}};

const char kUsage[] =
    "usage: try_project PROJECT LINE   saves the project, its channel on the serial port LINE\n"
    "       try_project --devices      prints fieldsim's --device settings for its devices\n"
    "Exit codes: 0 done, 1 the project could not be saved, 2 a wrong command line.\n";

CommHandle TryChannel(const char* line) {
    CommHandle comm(new CommDefImpl(kPortSerial, 1, "Line1"));
    comm->GetPortDef()->GetSerial()->SetPortName(line);
    for (const TryDevice& d : kDevices) {
        auto device = std::make_unique<DeviceDefImpl>(kHardwareType, d.name, d.address, 0);
        device->SetModeQuiet(kScanAlways);
        device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockAV, "Value")));
        SetProgramId(device.get(), kProgramId);  // after the block: adding one touches the stamps
        comm->InsertDevice(DeviceHandle(device.release()), -1);
    }
    return comm;
}

// The internal program: a blink, its count, and one write into each device.
void AddProgram(ControllerDef* controller) {
    DeviceDef* internal = InternalDevice(controller);
    AddBlinkCounter(internal);
    const struct {
        const char* name;
        int32_t address;
        const char* source;  // empty: the constant
        double constant;
    } writes[] = {{"ToBoiler", 1, "Blink", 0.0}, {"ToValves", 3, "Count", 0.0}, {"ToRoom", 4, "", 21.5}};
    for (const auto& w : writes) {
        WAVFncBlkDef* write = WriteBlock(w.name, "Line1", w.address, "Value", w.constant);
        if (*w.source) write->input1 = BlockInputRef(w.source, 0.0, 1, write->input1.kind);
        internal->AddBlock(BlockHandle(write));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--devices") == 0) {
        for (const TryDevice& d : kDevices)
            std::printf("addr=%d,name=%s,pid=%lld,scan=4,override=1\n", d.address, d.name,
                        static_cast<long long>(kProgramId));
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::unique_ptr<ControllerDef> controller(CreateDefaultController(kModeLocal, 1, "Controller1"));
    controller->AddComm(TryChannel(argv[2]), -1);
    AddProgram(controller.get());
    return SaveControllerProject(std::move(controller), argv[1], "try_project");
}
