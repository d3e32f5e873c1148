// The firmware a controller is asked to flash: whatever the bytes, the flash manager takes only a
// whole valid firmware record, and what it takes stays inside the device's flash.

#include <cstdint>

#include "fuzz/FuzzReach.h"
#include "runtime/DeviceFlashMgr.h"
#include "tools/tools_src/RTStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DeviceFlashMgr flasher;
    int32_t blocks = -1;
    const StatusText loaded = flasher.LoadImage(3, data, static_cast<uint32_t>(size), &blocks);
    if (loaded.code == kRTDone && (blocks < 1 || blocks > kFirmwareImageSize / kFirmwarePageSize))
        __builtin_trap();
    if (loaded.code != kRTDone && blocks != 0) __builtin_trap();
    if (loaded.code == kRTDone) fuzzing::Reached();
    return 0;
}
