// try_project PROJECT LINE: saves the project that scripts/try-controller.sh runs trelvo_controller on.
// Controller "Controller1" scans, on its comm channel "Line1" (the serial port LINE), the devices
// "Boiler" (address 1), "Valves" (3) and "Room" (4), each with one settable value "Value", as fieldsim
// serves them with the settings `try_project --devices` prints. Its internal program blinks (a PWM on
// for half of 2 s), counts the blinks and writes the blink into Boiler, the count into Valves and
// 21.5 into Room, so that the values the tool prints move.
// `try_project --gateway PROJECT HOST:PORT` saves, for scripts/measure-gateway-plant.sh, a controller
// whose channel "Gateway1" reaches the devices 1 to 8 ("Device1".."Device8", the settings
// `try_project --gateway-devices` prints) through a Modbus TCP gateway at HOST:PORT.

#include <cstdio>
#include <cstdlib>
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
    "       try_project --gateway PROJECT HOST:PORT\n"
    "                                  saves eight devices behind a Modbus TCP gateway at HOST:PORT\n"
    "       try_project --gateway-devices  prints fieldsim's --device settings for those eight\n"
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

// The devices behind the gateway: as many as a plant's line holds, each polled for its scan image.
constexpr int32_t kGatewayDevices = 8;

CommHandle GatewayChannel(const char* hostPort) {
    std::string host(hostPort);
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon == 0) return CommHandle();
    char* end = nullptr;
    const unsigned long port = std::strtoul(host.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) return CommHandle();
    host.resize(colon);
    CommHandle comm(new CommDefImpl(kPortMBGateway, 1, "Gateway1"));
    comm->GetPortDef()->GetMBGateway()->SetHost(host.c_str());
    comm->GetPortDef()->GetMBGateway()->SetPort(static_cast<uint32_t>(port));
    for (int32_t address = 1; address <= kGatewayDevices; ++address) {
        const std::string name = "Device" + std::to_string(address);
        auto device = std::make_unique<DeviceDefImpl>(kHardwareType, name.c_str(), address, 0);
        device->SetModeQuiet(kScanAlways);
        device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockAV, "Value")));
        SetProgramId(device.get(), kProgramId);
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
    if (argc == 2 && std::strcmp(argv[1], "--gateway-devices") == 0) {
        for (int32_t address = 1; address <= kGatewayDevices; ++address)
            std::printf("addr=%d,name=Device%d,pid=%lld,scan=4,override=1\n", address, address,
                        static_cast<long long>(kProgramId));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--gateway") == 0) {
        CommHandle comm = GatewayChannel(argv[3]);
        if (!comm) {
            std::fprintf(stderr, "try_project: '%s' is not HOST:PORT (a port from 1 to 65535)\n", argv[3]);
            return 2;
        }
        std::unique_ptr<ControllerDef> controller(CreateDefaultController(kModeLocal, 1, "Controller1"));
        controller->AddComm(comm, -1);
        return SaveControllerProject(std::move(controller), argv[2], "try_project");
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
