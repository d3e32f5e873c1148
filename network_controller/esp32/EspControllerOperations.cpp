// How an ESP32 controller answers the run-time interface: the controller's own commands, fixed
// answers for what it does not offer, and the rule that sends a comm other than "InternalComm" to
// the devices on the controller's line.

#include <algorithm>
#include <cstring>

#include "network_controller/esp32/ControllerRTESP.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr char kUserResetText[] = "UserReset";

}  // namespace

StatusText ControllerRTESP::SetPassword(const char* oldPassword, const char* newPassword) {
    EnsureTransport();
    if (Password() != (oldPassword ? oldPassword : ""))
        return StatusText(kRTBadPassword, "The current password is not the controller's password");
    HostNameRecord record;
    CopyText(record.name, newPassword ? newPassword : "");
    record.flag = IsBlankText(newPassword) ? 0 : 1;
    const StatusText result = Run([&](const char** err) { return interface_->SetPassword(&record, err); });
    if (result.code != kRTDone) return result;
    std::lock_guard<std::mutex> guard(passwordLock_);
    password_ = record.name;
    return RTDone();
}

StatusText ControllerRTESP::ValidatePassword(const char* password) {
    if (!EnsureTransport()) return StatusText(kRTNotFound, "connection failed");
    const StatusText alive =
        Run([&](const char** err) { return interface_->GetESP32AliveStatus(err) != nullptr; });
    if (alive.code != kRTDone) return alive;
    if (Password() != (password ? password : ""))
        return StatusText(kRTBadPassword, "The password is not the controller's password");
    return RTDone();
}

StatusText ControllerRTESP::Reset() {
    EnsureTransport();
    return Run([&](const char** err) { return interface_->ResetDevice(kUserResetText, err); });
}

StatusText ControllerRTESP::ControllerReadRTC(SYSTEMTIME* time) {
    uint64_t clock = 0;
    // A failed read is reported as such, not as the fallback date the interface gives.
    const StatusText read = Run([&](const char** err) { return interface_->GetRTC(&clock, err); });
    if (read.code != kRTDone) return read;
    if (!FileTimeAfter(clock, kEspUnsetClockLimit))
        return StatusText(kRTNotFound, "The controller's clock is not set: write the time to it first");
    FileTimeToSystemTime(clock, time);
    return RTDone();
}

StatusText ControllerRTESP::CtrlGetStatus(ControllerStatus* status) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    // Reaching the controller is what this answer reports; the other status fields stay empty.
    return Run([&](const char** err) {
        const char* name = interface_->GetCloudName(err);
        if (name) CopyText(status->text4, name);
        return name != nullptr;
    });
}

// The controller has no scan to hold: saying it was held would hide that nothing happened.
StatusText ControllerRTESP::DevScanHold(PointAddress) {
    return RTNotSupported();
}

StatusText ControllerRTESP::DevScanRelease(PointAddress) {
    return RTNotSupported();
}

StatusText ControllerRTESP::GetHistSendInfo(uint32_t* value1, uint32_t* value2, uint8_t* flag1,
                                            uint8_t* flag2) {
    *value1 = 0;
    *value2 = 0;
    *flag1 = 1;
    *flag2 = 1;
    return RTDone();
}

StatusText ControllerRTESP::DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                        int32_t valueCount, const float* values) {
    const int32_t count = std::min<int32_t>(valueCount, static_cast<int32_t>(blockNumbers.size()));
    for (int32_t i = 0; i < count; ++i) {
        // The block by its number alone: a name left from the target would name another block.
        PointAddress point = device;
        point.level = kLevelBlock;
        point.blockName[0] = 0;
        point.blockNumber = blockNumbers[static_cast<size_t>(i)];
        const StatusText result = DevSetV(point, values[i]);
        if (result.code != kRTDone) return result;
    }
    return RTDone();
}

// Fixed answers: what the controller does not offer.
StatusText ControllerRTESP::SyncDef(ControllerDef*, AsyncProgressMonitor*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::SetDef(ControllerDef*, AsyncProgressMonitor*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::GetDef(ControllerDef**) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::CommSyncDef(PointAddress, CommDef*, AsyncProgressMonitor*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DevSyncDef(PointAddress, DeviceDef*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::StopUploadPoll() {
    return RTNotImplemented();
}
StatusText ControllerRTESP::StartRecorder() {
    return RTNotImplemented();
}
StatusText ControllerRTESP::SetRecordingRate(int32_t, uint64_t, uint64_t) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::SetCloudHistName(const char*, const char*, uint64_t, uint64_t) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DevRefreshNVs(PointAddress, uint8_t**, int32_t*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DevGetNpoints(PointAddress, int32_t, uint64_t, uint64_t, int32_t*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::FlashStatus(PointAddress, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::GetFlashLog(PointAddress, char**) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::CancelFlash(PointAddress) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::CommGetStatus(PointAddress, uint8_t*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DevGetVsSM(const std::vector<PointNamePath>*, float*) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DevSaveNV(PointAddress) {
    return RTNotImplemented();
}
StatusText ControllerRTESP::DirtyNV(PointAddress, uint8_t*, uint64_t*) {
    return RTNotSupported();
}
StatusText ControllerRTESP::Ping() {
    return RTNotImplemented();
}
