/*
 * Changes one Modbus parameter on a device in three acknowledged requests: unlock the EEPROM,
 * write a register, reset. A subclass works out the register and value, and its Run hands them to
 * UnlockWriteReset, which stops at the first step that fails. The failed step leaves its reason in
 * the error text, while the consequence text tells what the device holds as far as that is known.
 * After a success the chosen settings are stored in LastModbusParams.
 */
#include "Trelvo/DeviceJob.h"

#include <cstdlib>
#include <cstring>

#include "Trelvo/JobTemplates.h"
#include "Trelvo/SetBaudRate.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint8_t kSubReset = 8;
constexpr uint8_t kSubUnlock = 14;
constexpr uint8_t kWriteRegisterFunction = 6;
constexpr int32_t kStepTimeoutMs = 1000;
constexpr uint8_t kDefaultUnlockKey = 0x5A;

uint8_t ReadUnlockKey() {
    try {
        RegistryKey key(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\LocalComm");
        std::string text;
        if (key.GetString("EEPROMUnlock", &text)) {
            char* end = nullptr;
            // Base 0 accepts decimal and 0x forms, so "90" and "0x5A" give the same key; a leading
            // zero means octal, so "010" gives 8. Trailing characters, an empty text or a value
            // such as 256 fall through to the default.
            long value = std::strtol(text.c_str(), &end, 0);
            if (end != text.c_str() && *end == 0 && value >= 0 && value <= 255)
                return static_cast<uint8_t>(value);
        }
    } catch (const char*) {
        // An unreadable store keeps the default.
    }
    return kDefaultUnlockKey;
}

// Empty when the reply is the device's acknowledgement; otherwise what is wrong with it, in words.
std::string AckProblem(MBResult* result) {
    if (result->Status() != kMBComplete) return result->ErrorText();
    ModbusRspOVImpl rsp = ParseOVRsp(result->Pdu(), result->PduLength());
    if (!rsp.IsOk()) return FailureCause(StatusText(kRTDeviceReply, "%s", rsp.ErrorText()));
    if (rsp.RspCode() == 'B') return "the device did not accept it";
    // 'A' accepts and 'B' refuses. Another code is reported in hex: 'C' gives "unexpected reply
    // code 0x43".
    if (rsp.RspCode() != 'A') {
        char text[64];
        FormatText(text, sizeof text, "unexpected reply code 0x%02X", rsp.RspCode());
        return text;
    }
    return std::string();
}

// Empty when the device echoed the register write; otherwise what is wrong with the reply.
std::string WriteEchoProblem(MBResult* result, const uint8_t* request, int32_t length) {
    if (result->Status() != kMBComplete) return result->ErrorText();
    const uint8_t* reply = result->Pdu();
    // A missing reply counts as length 0, which fails the length comparison below before memcmp
    // could touch the null pointer.
    const int32_t replyLength = reply ? result->PduLength() : 0;
    // A Modbus exception repeats the function code with its top bit set, 0x86 for function 6,
    // followed by the reason. It is tested first so that the user sees that reason and not just a
    // missing echo.
    if (replyLength >= 2 && reply[0] == (request[0] | kModbusExceptionBit))
        return DeviceRefusalText(reply[1]);
    if (replyLength != length || std::memcmp(reply, request, static_cast<size_t>(length)) != 0)
        return "the reply is not the echo of the write";
    return std::string();
}

}  // namespace

uint8_t EEPROMUnlockKey() {
    // Read once, on first use: a changed registry value takes effect at the next program start.
    static const uint8_t key = ReadUnlockKey();
    return key;
}

bool DeviceJob::UnlockEEPROM(int32_t address) {
    const uint8_t pdu[] = {kDeviceFunction, kSubUnlock, EEPROMUnlockKey()};
    RefHolder<MBResult> result = SendDeviceRequest(dialog_->Net(), address, pdu, sizeof pdu, kStepTimeoutMs);
    const std::string problem = AckProblem(result.Get());
    if (problem.empty()) return true;
    SetError("unlocking EEPROM: %s", problem.c_str());
    return false;
}

bool DeviceJob::WriteRegister(int32_t address, int32_t reg, int32_t value) {
    // Register and value go out high byte first: register 15 with value 255 becomes 06 00 0F 00
    // FF. An accepted write returns the same five bytes.
    const uint8_t pdu[] = {kWriteRegisterFunction, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    RefHolder<MBResult> result = SendDeviceRequest(dialog_->Net(), address, pdu, sizeof pdu, kStepTimeoutMs);
    const std::string problem = WriteEchoProblem(result.Get(), pdu, sizeof pdu);
    if (problem.empty()) return true;
    SetError("setting Register(%d:%d): %s", reg, value, problem.c_str());
    return false;
}

bool DeviceJob::ResetDevice(int32_t address) {
    const uint8_t pdu[] = {kDeviceFunction, kSubReset};
    RefHolder<MBResult> result = SendDeviceRequest(dialog_->Net(), address, pdu, sizeof pdu, 0);
    const std::string problem = AckProblem(result.Get());
    if (problem.empty()) return true;
    SetError("resetting the device: %s", problem.c_str());
    return false;
}

bool DeviceJob::UnlockWriteReset(int32_t index, int32_t reg, int32_t value) {
    const int32_t address = dialog_->ChosenAddress(index);
    // Cleared for each device, so that text from an earlier failure is not attached to this one.
    consequence_[0] = 0;
    if (!UnlockEEPROM(address)) {
        CopyText(consequence_, ", nothing was written");
        return false;
    }
    // The consequence stays empty here because a missing or wrong reply does not tell whether the
    // register was changed.
    if (!WriteRegister(address, reg, value)) return false;
    if (ResetDevice(address)) return true;
    // The register holds the value: the device takes it when it restarts.
    FormatText(consequence_, sizeof consequence_,
               " at once, Register(%d:%d) was written and takes effect when the device restarts", reg, value);
    return false;
}

// The port index selects the register, 12 for index 0 and 13 for index 1. The baud and parity
// indices must lie within their tables, since they are used directly to look up codes and texts.
DeviceJob_SetBaud::DeviceJob_SetBaud(SetBaudRate* dialog, int32_t portIndex, int32_t baudIndex,
                                     int32_t parityIndex)
    : DeviceJob(dialog),
      register_(12 + portIndex),
      baudIndex_(baudIndex),
      baudCode_(kBaudCodes[baudIndex]),
      parityIndex_(parityIndex),
      parityCode_(kParityCodes[parityIndex]) {
    FormatText(goal_, sizeof goal_, "the baudrate(%s) parity(%s)", kBaudTexts[baudIndex],
               kParityTexts[parityIndex]);
}

bool DeviceJob_SetBaud::Run(int32_t index) {
    // One register carries both settings, so the two codes are combined into a single value and
    // always written together.
    if (!UnlockWriteReset(index, register_, parityCode_ | baudCode_)) return false;
    LastModbusParams().baudIndex = baudIndex_;
    LastModbusParams().parityIndex = parityIndex_;
    FormatText(resultText_, sizeof resultText_, "Successfully set the baudrate(%s) parity(%s)",
               kBaudTexts[baudIndex_], kParityTexts[parityIndex_]);
    return true;
}

// Option 0 is written to the device as 255, other options as they are. `option_` keeps the
// dialog's own number for the texts and the remembered setting.
DeviceJob_SetCOM2option::DeviceJob_SetCOM2option(SetBaudRate* dialog, int32_t option)
    : DeviceJob(dialog), option_(option), value_(option == 0 ? 255 : option) {
    FormatText(goal_, sizeof goal_, "Com2 Address(%s)", Com2OptionText(option_));
}

bool DeviceJob_SetCOM2option::Run(int32_t index) {
    if (!UnlockWriteReset(index, 15, value_)) return false;
    LastModbusParams().com2Option = option_;
    FormatText(resultText_, sizeof resultText_, "Successfully set Com2 Address(%s)", Com2OptionText(option_));
    return true;
}
