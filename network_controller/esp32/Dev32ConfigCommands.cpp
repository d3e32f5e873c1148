// Settings, status and identity commands of the command interface.

#include <cstring>

#include "network_controller/esp32/Dev32IntfGetRecord.h"

namespace {

// Wait passed with the commands in this file, except that IsAlive uses the shorter one below and
// GetRTC passes none.
constexpr uint32_t kConfigWaitMs = 2000;
constexpr uint32_t kAliveProbeMs = 200;
// 1 January 2000, 00:00:00 UTC as a FILETIME.
constexpr uint64_t kRtcFallback = 125911584000000000ull;

}  // namespace

// Common path of the setters that send an encoded record. They pass a temporary vector, which
// lives only until this call returns, so its bytes must not be needed later.
bool Dev32IntfImpl::SendRecord(uint32_t cmd, const std::vector<uint8_t>& record, const char** err) {
    return SendCmdPayloadAck(cmd, record.data(), static_cast<uint32_t>(record.size()), kConfigWaitMs, err);
}

// The four host getters and GetPassword all decode into the one hostName_ member. A pointer from
// GetNTPHostName therefore shows the password after a later GetPassword, so copy what you need
// before the next such call.
const HostNameRecord* Dev32IntfImpl::GetHostName(uint32_t cmd, const char** err) {
    const bool ok = RequestRecord(
        cmd, {}, kConfigWaitMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeHostName(p, n, &hostName_); }, err);
    return ok ? &hostName_ : nullptr;
}

// Like the other setters that take a record, this one dereferences it at once, so it must not be
// null.
bool Dev32IntfImpl::SetUDPCloudHostName(const HostNameRecord* record, const char** err) {
    return SendRecord(dev32::kSetUDPCloudHostName, dev32rec::EncodeHostName(*record), err);
}
const HostNameRecord* Dev32IntfImpl::GetUDPCloudHostName(const char** err) {
    return GetHostName(dev32::kGetUDPCloudHostName, err);
}
bool Dev32IntfImpl::SetUDPCloudHistHostName(const HostNameRecord* record, const char** err) {
    return SendRecord(dev32::kSetUDPCloudHistHostName, dev32rec::EncodeHostName(*record), err);
}
const HostNameRecord* Dev32IntfImpl::GetUDPCloudHistHostName(const char** err) {
    return GetHostName(dev32::kGetUDPCloudHistHostName, err);
}
bool Dev32IntfImpl::SetNTPHostName(const HostNameRecord* record, const char** err) {
    return SendRecord(dev32::kSetNTPHostName, dev32rec::EncodeHostName(*record), err);
}
const HostNameRecord* Dev32IntfImpl::GetNTPHostName(const char** err) {
    return GetHostName(dev32::kGetNTPHostName, err);
}
bool Dev32IntfImpl::SetMsgMonHostName(const HostNameRecord* record, const char** err) {
    return SendRecord(dev32::kSetMsgMonHostName, dev32rec::EncodeHostName(*record), err);
}
const HostNameRecord* Dev32IntfImpl::GetMsgMonHostName(const char** err) {
    return GetHostName(dev32::kGetMsgMonHostName, err);
}

bool Dev32IntfImpl::SetPassword(const HostNameRecord* record, const char** err) {
    // Held across the send and the password change, so no other thread that takes this lock can
    // slip a command in between under the old password. It is recursive, so code called from here
    // may lock it again on the same thread.
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    // Without an acknowledgement the transport keeps the old password, and `err` comes from the
    // send.
    if (!SendRecord(dev32::kSetPassword, dev32rec::EncodeHostName(*record), err)) return false;
    // The device answers this command still sealed with the old password and uses the new one after.
    transport_->ChangePassword(record->name);
    return true;
}
const HostNameRecord* Dev32IntfImpl::GetPassword(const char** err) {
    return GetHostName(dev32::kGetPassword, err);
}

bool Dev32IntfImpl::SetComSettings(const ComSettingsRecord* record, const char** err) {
    return SendRecord(dev32::kSetComSettings, dev32rec::EncodeComSettings(*record), err);
}
const ComSettingsRecord* Dev32IntfImpl::GetComSettings(const char** err) {
    const bool ok = RequestRecord(
        dev32::kGetComSettings, {}, kConfigWaitMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeComSettings(p, n, &comSettings_); },
        err);
    return ok ? &comSettings_ : nullptr;
}

bool Dev32IntfImpl::SetDevAddress(uint32_t address, const char** err) {
    return SendRecord(dev32::kSetDevAddress, dev32rec::EncodeDevAddress(address), err);
}
// The lambda writes straight to the caller's variable and no fallback is stored first, so read
// *address only after a true result.
bool Dev32IntfImpl::GetDevAddress(uint32_t* address, const char** err) {
    return RequestRecord(
        dev32::kGetDevAddress, {}, kConfigWaitMs,
        [address](const uint8_t* p, uint32_t n) { return dev32rec::DecodeDevAddress(p, n, address); }, err);
}

bool Dev32IntfImpl::DoFactoryReset(const char** err) {
    return SendCmdAck(dev32::kDoFactoryReset, kConfigWaitMs, err);
}

bool Dev32IntfImpl::SetRTC(uint64_t fileTime, const char** err) {
    // Goes out as the eight raw bytes of the FILETIME, without the encoding step the record
    // setters use.
    return SendCmdPayloadAck(dev32::kSetRTC, &fileTime, sizeof fileTime, kConfigWaitMs, err);
}

uint64_t Dev32IntfImpl::GetRTC(const char** err) {
    uint64_t time = 0;
    return GetRTC(&time, err) ? time : kRtcFallback;
}

bool Dev32IntfImpl::GetRTC(uint64_t* fileTime, const char** err) {
    *fileTime = kRtcFallback;
    // Read into a local, so that a failed or partial read cannot disturb the fallback already
    // stored for the caller.
    uint64_t time = 0;
    if (!SendCmdGetData(dev32::kGetRTC, nullptr, 0, &time, sizeof time, err)) return false;
    *fileTime = time;
    return true;
}

// GetESP32AliveStatus and IsAlive differ only in the wait, 2000 against 200 ms. Both fill
// aliveStatus_, so a later call changes what an earlier pointer shows.
const AliveStatusRecord* Dev32IntfImpl::AliveStatus(uint32_t timeoutMs, const char** err) {
    const bool ok = RequestRecord(
        dev32::kGetESP32AliveStatus, {}, timeoutMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeAliveStatus(p, n, &aliveStatus_); },
        err);
    return ok ? &aliveStatus_ : nullptr;
}

const AliveStatusRecord* Dev32IntfImpl::GetESP32AliveStatus(const char** err) {
    return AliveStatus(kConfigWaitMs, err);
}

const AliveStatusRecord* Dev32IntfImpl::IsAlive(const char** err) {
    return AliveStatus(kAliveProbeMs, err);
}

bool Dev32IntfImpl::ResetDevice(const char* text, const char** err) {
    const char* sent = text ? text : "";
    // The terminating zero is sent too: "abc" makes 4 bytes and a null text makes 1, so the
    // payload is never empty.
    return SendCmdPayloadAck(dev32::kResetDevice, sent, static_cast<uint32_t>(std::strlen(sent) + 1),
                             kConfigWaitMs, err);
}

bool Dev32IntfImpl::FactoryBootloader(const char** err) {
    return SendCmdAck(dev32::kFactoryBootloader, kConfigWaitMs, err);
}

const DevIDRecord* Dev32IntfImpl::GetDevID(const char** err) {
    const bool ok = RequestRecord(
        dev32::kGetDevID, {}, kConfigWaitMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeDevID(p, n, &devID_); }, err);
    // SetDevID does not update devID_, so an earlier pointer shows the old identity until GetDevID
    // is called again.
    return ok ? &devID_ : nullptr;
}

bool Dev32IntfImpl::SetDevID(const DevIDRecord* record, const char** err) {
    return SendRecord(dev32::kSetDevID, dev32rec::EncodeDevID(*record), err);
}

const char* Dev32IntfImpl::GetCloudName(const char** err) {
    const bool ok = RequestRecord(
        dev32::kGetCloudName, {}, kConfigWaitMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeCloudName(p, n, &cloudName_); }, err);
    // The text is not the caller's to free, and the next call decodes into the same member.
    return ok ? cloudName_ : nullptr;
}
