/*
 * Programs a device's flash through its boot loader over Modbus: enter programming mode, erase,
 * write pages, finish. A step builds a short PDU, sends it through SendDeviceRequest and checks
 * the reply before reporting success as a bool. Failures pass through Fail, which formats the text
 * and hands it to the caller. Nothing here records which step has run, so the caller must keep the
 * order. The mode given at construction picks the entry request, the page addressing and the extra
 * bank write at the end.
 */
#include <algorithm>
#include <cstdarg>
#include <vector>

#include "device_access/DevISP.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/StatusText.h"

namespace {

constexpr int32_t kRegisterTimeoutMs = 100;
constexpr int32_t kPageTimeoutMs = 500;
constexpr uint16_t kIspRegister = 16;
constexpr uint16_t kBankRegister = 33;
constexpr uint16_t kEnterIsp = 127, kErase = 63, kEraseAlt = 31, kEndOfImage = 1;
constexpr int32_t kPageMode = 2, kBankMode = 1;
constexpr int32_t kRestartPauseMs = 100;

class DevISPintfImpl : public DevISPintf, public ErrorHandler {
public:
    DevISPintfImpl(int32_t mode, ovNet* net, int32_t address) : mode_(mode), net_(net), address_(address) {}

    bool SetIspMode(const char** error) override {
        if (mode_ == kPageMode) {
            const uint8_t pdu[] = {kDeviceFunction, 12};
            RefHolder<MBResult> result =
                SendDeviceRequest(net_, address_, pdu, sizeof pdu, kRegisterTimeoutMs);
            if (result->Status() != kMBComplete)
                return Fail(error, "%s Error:%s", "SetIspMode", result->ErrorText());
            ModbusRspOVImpl rsp = ParseOVRsp(result->Pdu(), result->PduLength());
            if (!rsp.IsOk()) return Fail(error, "SetIspMode response error:%s", rsp.ErrorText());
            if (rsp.RspCode() != 'A')
                return Fail(error, "SetIspMode Not acknowledged, rsp code=(%02X)", rsp.RspCode());
            return true;
        }
        // The device restarts into its boot loader on the first write and may not answer it: only
        // the second write's reply counts.
        const uint8_t first[] = {6, 0, kIspRegister, 0, kEnterIsp};
        SendDeviceRequest(net_, address_, first, sizeof first, kRegisterTimeoutMs);
        // The loader needs this time to come up; without the pause the second write, whose reply
        // decides the outcome, could reach a device still restarting.
        ActivePause(kRestartPauseMs);
        return WriteRegister(kIspRegister, kEnterIsp, "SetIspMode", error);
    }

    bool EraseFlash(const char** error) override {
        return WriteRegister(kIspRegister, kErase, "EraseFlash", error);
    }
    bool EraseFlashAlt(const char** error) override {
        // Both erases report failures under the name EraseFlash; only the value written differs,
        // 31 here against 63.
        return WriteRegister(kIspRegister, kEraseAlt, "EraseFlash", error);
    }

    bool SendProgPage(const uint8_t* data, int32_t pageAddress, int32_t length, const char** error) override {
        // A page of all 0xFF equals erased flash, so it counts as done without being sent. This
        // relies on the erase having run before. The length test comes first, so an empty page
        // never touches data.
        if (length < 1 || std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; })) return true;
        // The byte count travels in one byte.
        if (length > 255 || pageAddress < 0)
            return Fail(error, "SendProgPage Error:page of %d bytes at %d cannot be sent", length,
                        pageAddress);
        // A byte address travels in 16 bits: a page past them would land on the low half of the flash.
        if (mode_ != kPageMode && pageAddress + length - 1 > 0xFFFF)
            return Fail(error,
                        "SendProgPage Error:page at %d lies past 0xFFFF, which ISP mode %d cannot address; "
                        "nothing was sent (flash such firmware in mode 2)",
                        pageAddress, mode_);
        // Page numbers let mode 2 reach past 64 KB: address 70016 becomes page 547 and travels as
        // 02 23, while the address itself would not fit 16 bits. The division drops any remainder,
        // so mode 2 addresses must be multiples of 128.
        const int32_t start = mode_ == kPageMode ? pageAddress / kFirmwarePageSize : pageAddress;
        // Laid out like Modbus function 16, but the two-byte quantity carries the byte length, not
        // a register count: a 128-byte page sends 00 80 and then 80.
        std::vector<uint8_t> pdu = {0x10,
                                    static_cast<uint8_t>(start >> 8),
                                    static_cast<uint8_t>(start),
                                    static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length),
                                    static_cast<uint8_t>(length)};
        pdu.insert(pdu.end(), data, data + length);
        RefHolder<MBResult> result =
            SendDeviceRequest(net_, address_, pdu.data(), static_cast<int32_t>(pdu.size()), kPageTimeoutMs);
        if (result->Status() != kMBComplete) return Fail(error, "SendProgPage Error:%s", result->ErrorText());
        const uint8_t* reply = result->Pdu();
        const int32_t replyLength = reply ? result->PduLength() : 0;
        // An exception reply has two bytes, the function and the exception code, so reply[1] is
        // the code. Code 0 in the text means there was not even that much. Past this check
        // reply[4] is readable.
        if (replyLength <= 4)
            return Fail(error, "SendProgPage Error: ExceptionCode:%d", replyLength >= 2 ? reply[1] : 0);
        // The device repeats the quantity it took; it must match the byte length sent, 00 80 for
        // 128 bytes.
        if (((reply[3] << 8) | reply[4]) != length) return Fail(error, "SendProgPage Bad Response");
        return true;
    }

    bool Finish(const char** error) override {
        // The bank must be selected before the end-of-image write; if that fails, the end mark is
        // not sent.
        if (mode_ == kBankMode && !WriteRegister(kBankRegister, 1, "SetIspMemorybank1", error)) return false;
        return WriteRegister(kIspRegister, kEndOfImage, "SetIspEOF", error);
    }

private:
    static void ActivePause(int32_t ms) { ActiveClock().SleepMs(static_cast<uint32_t>(ms)); }

    // A write whose echo carries another value did not take: it fails like a refusal.
    bool WriteRegister(uint16_t reg, uint16_t value, const char* opName, const char** error) {
        // Function 6 with register and value high byte first: bank register 33 with value 1 gives
        // 06 00 21 00 01.
        const uint8_t pdu[] = {6, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        RefHolder<MBResult> result = SendDeviceRequest(net_, address_, pdu, sizeof pdu, kRegisterTimeoutMs);
        if (result->Status() != kMBComplete) return Fail(error, "%s Error:%s", opName, result->ErrorText());
        const uint8_t* reply = result->Pdu();
        const int32_t length = reply ? result->PduLength() : 0;
        if (length <= 4) return Fail(error, "%s Exception code:%d", opName, length >= 2 ? reply[1] : 0);
        const int32_t echoed = (reply[3] << 8) | reply[4];
        if (echoed != value)
            return Fail(error, "%s Error:the device echoed %d for %d", opName, echoed, value);
        return true;
    }

    bool Fail(const char** error, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        SetErrorV(format, args);
        va_end(args);
        // The caller receives a pointer, not a copy: read it before the next call on this object
        // and before deleting it. The constant false result lets a step end with return Fail.
        if (error) *error = ErrorText();
        return false;
    }

    int32_t mode_;
    ovNet* net_;
    int32_t address_;
};

}  // namespace

// The caller owns the returned object and must keep net alive as long as it is used.
DevISPintf* CreateDevISPintf(int32_t mode, ovNet* net, int32_t address) {
    return new DevISPintfImpl(mode, net, address);
}
