// The reply parser of the device protocol and the two checks every request uses.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"

// Splits a reply into function byte, reply code and data. `data` points into `pdu`, so the parsed
// reply must not be used after the PDU is gone. A 6-byte PDU leaves 4 data bytes; one of 2 bytes
// is valid with none.
ModbusRspOVImpl ParseOVRsp(const uint8_t* pdu, int32_t length) {
    ModbusRspOVImpl rsp;
    if (length < 2 || pdu == nullptr) {
        FormatText(rsp.text, sizeof rsp.text, "Rsp len(%d), too short.", length);
        return rsp;
    }
    // Tested before the function byte, so this code means a gateway time-out whatever function the
    // reply carries; code and data stay unset.
    if (pdu[1] == 0x0B) {
        CopyText(rsp.text, "Gateway exception(0x0B), Receive timeout");
        return rsp;
    }
    rsp.code = pdu[1];
    rsp.data = pdu + 2;
    rsp.dataLength = length - 2;
    // The code and data are already filled in here, so they can be read from a refused reply too.
    // RefusalsInWords scans for this exact wording: change both together.
    if (pdu[0] == (kDeviceFunction | kModbusExceptionBit)) {
        FormatText(rsp.text, sizeof rsp.text, "Exception Response(%02x)  len=%d", pdu[1], length);
    } else if (pdu[0] != kDeviceFunction) {
        FormatText(rsp.text, sizeof rsp.text, "Wrong OV Rsp code(%02x%02x) len=%d", pdu[0], pdu[1], length);
    } else {
        rsp.ok = 1;
    }
    return rsp;
}

namespace {

const char* ResultText(MBResult* result) {
    return result ? result->ErrorText() : "No result from the transport";
}

// A missing result counts as a transport error, so the checks go no further and never dereference
// it.
int32_t ResultStatus(MBResult* result) {
    return result ? result->Status() : kMBError;
}

}  // namespace

// Checks from the outside in: transport status, reply form, reply code, data length; the first
// failure gives the text. `parsed` may be null. It is left alone when the transport failed, but is
// filled even when a later check refuses the reply, and its data still belongs to `result`.
StatusText CheckOVRsp(MBResult* result, const char* opName, uint8_t expectedCode, int32_t minDataLength,
                      ModbusRspOVImpl* parsed) {
    const int32_t status = ResultStatus(result);
    if (status != kMBComplete) {
        uint32_t code = status == kMBNotSent                                ? kRTNotSent
                        : status == kMBLineBusy || status == kMBOtherMaster ? kRTBusy
                        : status == kMBBadFrame                             ? kRTBadFrame
                                                                            : kRTDeviceReply;
        return StatusText(code, "%s error:%s", opName, ResultText(result));
    }
    ModbusRspOVImpl rsp = ParseOVRsp(result->Pdu(), result->PduLength());
    if (parsed) *parsed = rsp;
    if (!rsp.IsOk()) return StatusText(kRTDeviceReply, "%s error:%s", opName, rsp.ErrorText());
    if (rsp.RspCode() != expectedCode) {
        return StatusText(kRTDeviceReply, "Unexpected rsp code(%02X) for %s", rsp.RspCode(), opName);
    }
    // A lower bound only: longer data passes, so a caller may read just the first minDataLength
    // bytes without looking at the length.
    if (rsp.DataLength() < minDataLength) {
        return StatusText(kRTDeviceReply, "Unexpected rsp length(%d) for %s", rsp.DataLength(), opName);
    }
    return StatusText(kRTDone, "%s", "");
}

// For requests answered by a bare code: 'A' is success, 'B' a refusal, and another code is
// reported as it came. The data length is not checked.
StatusText CheckOVAck(MBResult* result, const char* opName) {
    const int32_t status = ResultStatus(result);
    if (status == kMBBadFrame) return StatusText(kRTBadFrame, "%s error:%s", opName, ResultText(result));
    if (status == kMBLineBusy || status == kMBOtherMaster)
        return StatusText(kRTBusy, "%s %s", opName, ResultText(result));
    if (status != kMBComplete) return StatusText(kRTDeviceReply, "%s %s", opName, ResultText(result));
    ModbusRspOVImpl rsp = ParseOVRsp(result->Pdu(), result->PduLength());
    if (!rsp.IsOk()) return StatusText(kRTDeviceReply, "%s error:%s", opName, rsp.ErrorText());
    if (rsp.RspCode() == 'B') return StatusText(kRTDeviceReply, "%s not accepted", opName);
    if (rsp.RspCode() == 'A') return StatusText(kRTDone, "%s", "");
    return StatusText(kRTDeviceReply, "%s not acknowledged  rsp code=(%02X)", opName, rsp.RspCode());
}

std::string DeviceRefusalText(uint8_t exceptionCode) {
    static const char* const kWords[] = {nullptr,
                                         "illegal function",
                                         "illegal data address",
                                         "illegal data value",
                                         "device failure",
                                         "acknowledge, still working",
                                         "device busy",
                                         nullptr,
                                         "memory parity error",
                                         nullptr,
                                         "gateway path unavailable",
                                         "no answer from the device behind the gateway"};
    // The code is the index into the table, so an entry's place matters: 2 gives "illegal data
    // address". The gaps at 0, 7 and 9, and codes from 12 up, become "unknown exception".
    const char* words = exceptionCode < std::size(kWords) ? kWords[exceptionCode] : nullptr;
    char text[128];
    FormatText(text, sizeof text, "the device refused: %s (exception %d)",
               words ? words : "unknown exception", exceptionCode);
    return text;
}

namespace {

// The operation's name taken off a failed request's text: "<op> error:<cause>", "<op> <cause>", "<op>
// not accepted", "Unexpected rsp code(%02X) for <op>".
std::string WithoutOpName(const std::string& text) {
    static const char* const kOpNames[] = {
        devop::kIdentScan,   devop::kDevScan2,           devop::kDevScan,
        devop::kSetValue,    devop::kProgramUpload,      devop::kDeviceReset,
        devop::kPreConfig,   devop::kAddressChange,      devop::kDevReadRTC,
        devop::kDevWriteRTC, devop::kScanManualOverride, devop::kClearNV};
    for (const char* op : kOpNames) {
        const std::string name = op;
        // A longer name comes first: DevScan2 before DevScan.
        if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
            text[name.size()] == ' ') {
            std::string cause = text.substr(name.size() + 1);
            if (cause.rfind("error:", 0) == 0) cause.erase(0, 6);
            return cause;
        }
        // The name can also stand at the end: "Unexpected rsp code(42) for <op>" becomes
        // "Unexpected rsp code(42)", the form ReplyProblemInWords matches.
        const std::string suffix = " for " + name;
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return text.substr(0, text.size() - suffix.size());
    }
    return text;
}

// The refusal in `text` as the reply checks write it ("Exception Response(02)  len=2", also inside a
// longer text such as a page's failure) in words.
std::string RefusalsInWords(std::string text) {
    static const char kRefusal[] = "Exception Response(";
    for (size_t at = text.find(kRefusal); at != std::string::npos; at = text.find(kRefusal, at + 1)) {
        unsigned code = 0;
        int length = 0, used = 0;
        // %n is not counted in the result, hence 2; it stores how many characters were read, which
        // is the stretch to replace. "Exception Response(02)  len=2" gives code 2 and 29
        // characters, replaced by "the device refused: illegal data address (exception 2)". Text
        // around it stays.
        if (std::sscanf(text.c_str() + at, "Exception Response(%2x)  len=%d%n", &code, &length, &used) != 2)
            continue;
        const std::string words = DeviceRefusalText(static_cast<uint8_t>(code));
        text.replace(at, static_cast<size_t>(used), words);
    }
    int code = 0;
    // Here the code is decimal and the whole text is replaced. The range test comes before the
    // cast, which would turn 300 into 44.
    if (std::sscanf(text.c_str(), "MB Read response error: ExceptionCode:%d", &code) == 1 && code >= 0 &&
        code <= 255)
        return DeviceRefusalText(static_cast<uint8_t>(code));
    return text;
}

// A reply the checks did not take ("not accepted", "Unexpected rsp code(42)") in words, as the device's
// answer: what the code means is the device's business, that it was not the one asked for is not.
std::string ReplyProblemInWords(const std::string& cause) {
    if (cause == "not accepted") return "the device did not accept it";
    unsigned code = 0;
    int length = 0, used = 0;
    char text[96];
    // sscanf reports 1 as soon as the number is read, even if the closing bracket is missing;
    // `used` then stays 0 and the size test fails. That test also leaves causes with further text
    // unchanged. "Unexpected rsp code(42)" is read to its end, 23 characters, and gives 0x42.
    if ((std::sscanf(cause.c_str(), "not acknowledged  rsp code=(%2x)%n", &code, &used) == 1 ||
         std::sscanf(cause.c_str(), "Unexpected rsp code(%2x)%n", &code, &used) == 1) &&
        static_cast<size_t>(used) == cause.size()) {
        FormatText(text, sizeof text, "the device answered with an unexpected reply code 0x%02X", code);
        return text;
    }
    if (std::sscanf(cause.c_str(), "Unexpected rsp length(%d)%n", &length, &used) == 1 &&
        static_cast<size_t>(used) == cause.size()) {
        FormatText(text, sizeof text, "the device's reply is too short (%d data bytes)", length);
        return text;
    }
    return cause;
}

}  // namespace

std::string FailureCause(const StatusText& status) {
    return FailureCause(status.text);
}

// The order matters: the operation's name goes first because the later steps match from the start
// of the text or the whole of it. The 15 erased characters are the length of "MB Read error: ". A
// null text gives an empty cause, and wording not recognized passes through unchanged.
std::string FailureCause(const char* text) {
    std::string cause = WithoutOpName(text ? text : "");
    if (cause.rfind("MB Read error: ", 0) == 0) cause.erase(0, 15);
    return ReplyProblemInWords(RefusalsInWords(cause));
}
