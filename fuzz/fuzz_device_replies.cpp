// Device replies from a line: every device request reads replies cut from the input.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/SliceNet.h"

using fuzzing::SliceNet;

// Runs the device requests one after another over a single SliceNet built from the input, and
// reports the input when at least one of the counted requests ends with kRTDone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Set before the first request, so that the pauses requests ask for take no time.
    SetDeviceRequestPause([](int32_t) {});
    SliceNet net(data, size);
    DevIdent ident;
    int32_t accepted = IdentScan(&net, 1, &ident).code == kRTDone;
    uint8_t version = 0, type = 0, second = 0, reserved[9];
    accepted += PreConfig(&net, 1, &version, &type).code == kRTDone;
    StatusText status;
    PreConfig(&status, &net, 1, &version, &second, &type, reserved, sizeof reserved);
    // Shared by the three scans below and not cleared between them.
    std::vector<uint8_t> buffer(kScanRawSize);
    accepted += DevScan(&net, 1, buffer.data(), 300, 7).code == kRTDone;
    int32_t total = 0;
    DevScanRaw(&net, 1, buffer.data(), &total);
    ScanManualOverride(&net, 1, buffer.data(), 64, 40);
    SYSTEMTIME when{};
    accepted += DevReadRTC(&net, 1, &when).code == kRTDone;
    int32_t value = 0;
    accepted += MBRead(&net, 1, &value).code == kRTDone;
    accepted += DeviceReset(&net, 1).code == kRTDone;
    if (accepted > 0) fuzzing::Reached();
    return 0;
}
