/*
 * Helps the remote read and write blocks turn their definitions into something they can address.
 * It binds a target to a point address, by name or through a sibling device, rejects Modbus
 * targets that cannot be served, and converts format codes and time settings into scales and whole
 * seconds.
 */
#include "runtime/sim/SimRemoteTarget.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "program_image/HwType.h"
#include "project_model/DeviceDef.h"
#include "project_model/RemoteBlocks.h"
#include "runtime/BlockRegInfo.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/StatusText.h"

namespace {

template <size_t N>
void CopyName(char (&to)[N], const char* from) {
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand; a
    // longer name is cut to N - 1 characters.
    std::strncpy(to, from, N - 1);
    to[N - 1] = 0;
}

}  // namespace

bool BindRemotePoint(DeviceDef* device, const RemoteInput& target, PointAddress* out) {
    out->Clear();
    if (strcasecmp(target.comm, kInternalCommName) == 0 || device->GetHwType() == kHwControllerIO) {
        out->level = kLevelBlock;
        CopyName(out->commName, target.comm);
        out->deviceAddress = target.device;
        CopyName(out->blockName, target.block);
        out->blockNumber = -1;
        out->stamps[0] = -1;
        out->stamps[1] = -1;
        return true;
    }
    DeviceDef* sibling = device->FindSiblingByAddress(target.device);
    if (!sibling) return false;
    const int32_t index = sibling->IndexOfBlockByName(target.block);
    if (index < 0) return false;
    sibling->MakeBlockPointAddress(out, index);
    // The address maker's outcome is judged by the level it left in the cleared address.
    return out->level == kLevelBlock;
}

bool CheckModbusTarget(const RemoteInput& target, const char* label, StatusText* why) {
    if (target.device == 0) {
        why->Set(
            kRTNotFound,
            "%s is not connected: device address 0 is the broadcast address; set the address of one device.",
            label);
        return false;
    }
    if (target.mbRegister == 0) {
        why->Set(kRTNotFound,
                 "%s is not connected: Modbus registers count from 1; set a register of 1 or more.", label);
        return false;
    }
    return true;
}

float RegisterScaleOf(int32_t formatCode) {
    if (formatCode < 0 || formatCode >= 16) return 1.0f;
    return RegisterScaleTable[formatCode];
}

int32_t RemoteSecondsInUnit(float value, uint32_t unit) {
    // NaN would fail every comparison below and reach an undefined conversion to an integer.
    if (std::isnan(value)) return kRemoteUnlimitedSeconds;
    if (unit == 0 || unit == 1) {
        // For example, 2.5 hours give 9,000 s, while 60,000 hours would be 216,000,000 s and are
        // capped at 200,000,000.
        const double seconds = static_cast<double>(value) * (unit == 0 ? 3600.0 : 60.0);
        if (seconds >= kRemoteUnlimitedSeconds) return kRemoteUnlimitedSeconds;
        return seconds <= -2147483648.0 ? static_cast<int32_t>(-2147483647 - 1)
                                        : static_cast<int32_t>(seconds);
    }
    // As a float this limit is 2147483648, the first value that no longer fits, hence the >= test.
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return static_cast<int32_t>(-2147483647 - 1);
    return static_cast<int32_t>(value);
}
