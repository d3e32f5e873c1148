// The ESP32 controller's own operations beyond the run-time interface: status and image records,
// recording state, network, clock and e-mail settings, and the time of the last history send.

#include <algorithm>
#include <cstring>

#include "network_controller/esp32/ControllerRTESP.h"
#include "network_controller/esp32/Dev32ReplyCopy.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Copies a reply's text field into the caller's buffer of `size` bytes: at most size - 1 characters,
// terminated. The field need not be terminated within itself.
template <size_t N>
void CopyField(char* out, uint32_t size, const char (&field)[N]) {
    // Nothing is written for a null buffer or a size of 0; with size 0, size - 1 below would wrap
    // round to 4294967295 and lift the limit.
    if (!out || !size) return;
    // strnlen stops at N, so a field filled to its last byte is not read past its end. A text of
    // 40 characters and a size of 16 give n = 15, with the terminator in out[15].
    const size_t n = std::min<size_t>(strnlen(field, N), size - 1);
    std::memcpy(out, field, n);
    out[n] = 0;
}

}  // namespace

bool ControllerRTESP::GetAllStatus(AllStatusRecord* out) {
    EnsureTransport();
    return CopyReplyRecord(*interface_, &Dev32IntfImpl::GetAllStatus, out);
}

bool ControllerRTESP::GetImageInfo(ImageInfoRecord* out) {
    EnsureTransport();
    return CopyReplyRecord(*interface_, &Dev32IntfImpl::GetImageInfo, out);
}

bool ControllerRTESP::GetRecStatus(uint8_t* status, const char** err) {
    EnsureTransport();
    return interface_->GetRecStatus(status, err);
}

bool ControllerRTESP::GetRecSetting(uint8_t* setting, const char** err) {
    EnsureTransport();
    return interface_->GetRecSetting(setting, err);
}

// The interface's own pointer is passed on and no copy is made here, unlike GetAllStatus, which
// fills a record of the caller's.
const EthernetSettingsRecord* ControllerRTESP::GetEthernet(const char** err) {
    EnsureTransport();
    return interface_->GetEthernet(err);
}

const WifiSettingsRecord* ControllerRTESP::GetWifi(const char** err) {
    EnsureTransport();
    return interface_->GetWifi(err);
}

bool ControllerRTESP::SetEthernet(const EthernetSettingsRecord* record, const char** err) {
    EnsureTransport();
    return interface_->SetEthernet(record, err);
}

bool ControllerRTESP::SetWifi(const WifiSettingsRecord* record, const char** err) {
    EnsureTransport();
    return interface_->SetWifi(record, err);
}

bool ControllerRTESP::GetClock(char* text1, char* text2, char* text3, uint32_t size, uint8_t* flag) {
    EnsureTransport();
    ClockSettingsRecord clock;
    // The reply goes into a local record first, so a failed read leaves the caller's texts and
    // flag as they were.
    if (!CopyReplyRecord(*interface_, &Dev32IntfImpl::GetClock, &clock)) return false;
    char* const outs[3] = {text1, text2, text3};
    // One size holds for all three buffers, so each must have at least that many bytes. A null
    // buffer is skipped by CopyField, which lets a caller ask for some of the texts only.
    for (int i = 0; i < 3; ++i) CopyField(outs[i], size, clock.texts[i]);
    if (flag) *flag = clock.setting;
    return true;
}

bool ControllerRTESP::SetClock(const char* text1, const char* text2, const char* text3, uint8_t flag) {
    EnsureTransport();
    ClockSettingsRecord clock;
    const char* const ins[3] = {text1, text2, text3};
    // A null text goes out as an empty one. The present settings are not read first, so null does
    // not mean "keep what is there".
    for (int i = 0; i < 3; ++i) CopyText(clock.texts[i], ins[i] ? ins[i] : "");
    clock.setting = flag;
    // The command needs somewhere to put its error text; it is dropped here, and the caller learns
    // only true or false.
    const char* err = nullptr;
    return interface_->SetClock(&clock, &err);
}

bool ControllerRTESP::GetEmailSettings(char* account, char* password, uint32_t size) {
    EnsureTransport();
    EmailSettingsRecord email;
    if (!CopyReplyRecord(*interface_, &Dev32IntfImpl::GetEmailSettings, &email)) return false;
    CopyField(account, size, email.account);
    CopyField(password, size, email.password);
    return true;
}

bool ControllerRTESP::SetEmailSettings(const char* account, const char* password) {
    EnsureTransport();
    EmailSettingsRecord email;
    // Both fields are filled from the arguments, so a caller changing one of them must pass the
    // other as well.
    CopyText(email.account, account ? account : "");
    CopyText(email.password, password ? password : "");
    const char* err = nullptr;
    return interface_->SetEmailSettings(&email, &err);
}

bool ControllerRTESP::GetLastHistSend(uint64_t* fileTime, const char** err) {
    EnsureTransport();
    return interface_->GetLastHistSend(fileTime, err);
}
