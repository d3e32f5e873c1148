// Firmware-update commands of the command interface: the ESP32 processor's image in frames, the
// co-processor's in pages. Every step must be acknowledged.

#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32FirmwareRecords.h"
#include "network_controller/esp32/Dev32IntfImpl.h"

namespace {

// Reply waits in milliseconds, each for one attempt: where the transport can retry, Command sends
// a timed-out request once more with the same wait, so a step may take about twice as long.
constexpr uint32_t kOtaBeginMs = 10000;
constexpr uint32_t kOtaFrameMs = 4000;
constexpr uint32_t kOtaCompleteMs = 2000;
constexpr uint32_t kOtaBootMs = 5000;
constexpr uint32_t kPICBeginMs = 12000;
constexpr uint32_t kPICStepMs = 2000;

}  // namespace

// The value travels as four bytes, lowest first, whatever the host's byte order: 0x00012000 goes
// out as 00 20 01 00.
bool Dev32IntfImpl::SendValue(uint32_t cmd, uint32_t value, uint32_t timeoutMs, const char** err) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SendCmdPayloadAck(cmd, bytes, sizeof bytes, timeoutMs, err);
}

bool Dev32IntfImpl::OtaBegin(uint32_t value, const char** err) {
    return SendValue(dev32::kOtaBegin, value, kOtaBeginMs, err);
}
bool Dev32IntfImpl::OtaFrameWrite(const uint8_t* data, uint32_t length, const char** err) {
    // The request carries no index or offset, so the caller must send frames in image order. Null
    // data sends an empty frame, whatever the length says.
    return SendCmdPayloadAck(dev32::kOtaFrameWrite, data, data ? length : 0, kOtaFrameMs, err);
}
bool Dev32IntfImpl::OtaComplete(const char** err) {
    return SendCmdAck(dev32::kOtaComplete, kOtaCompleteMs, err);
}
// True means the controller acknowledged the boot command, not that the new image is running.
bool Dev32IntfImpl::OtaBootFromApp(const char** err) {
    return SendCmdAck(dev32::kOtaBootFromApp, kOtaBootMs, err);
}

bool Dev32IntfImpl::OtaPICBegin(uint32_t value, const char** err) {
    return SendValue(dev32::kOtaPICBegin, value, kPICBeginMs, err);
}
bool Dev32IntfImpl::OtaPICPageWrite(uint32_t page, const uint8_t* data, uint32_t length, const char** err) {
    // Unlike an ESP32 frame, a page names its own number. Null data gives a record with a count of
    // 0.
    const std::vector<uint8_t> record = dev32rec::EncodePICPage(page, data, data ? length : 0);
    return SendCmdPayloadAck(dev32::kOtaPICPageWrite, record.data(), static_cast<uint32_t>(record.size()),
                             kPICStepMs, err);
}
bool Dev32IntfImpl::OtaPICComplete(const char** err) {
    return SendCmdAck(dev32::kOtaPICComplete, kPICStepMs, err);
}
bool Dev32IntfImpl::OtaBootPICApp(const char** err) {
    return SendCmdAck(dev32::kOtaBootPICApp, kPICStepMs, err);
}
