// The reply parser of the device protocol and the two checks every request uses.

#include <cstring>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusFunctions.h"

ModbusRspOVImpl ParseOVRsp(const uint8_t* pdu, int32_t length) {
    ModbusRspOVImpl rsp;
    if (length < 2 || pdu == nullptr) {
        FormatText(rsp.text, sizeof rsp.text, "Rsp len(%d), too short.", length);
        return rsp;
    }
    if (pdu[1] == 0x0B) {
        CopyText(rsp.text, "Gateway exception(0x0B), Receive timeout");
        return rsp;
    }
    rsp.code = pdu[1];
    rsp.data = pdu + 2;
    rsp.dataLength = length - 2;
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

int32_t ResultStatus(MBResult* result) {
    return result ? result->Status() : kMBError;
}

}  // namespace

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
    if (rsp.DataLength() < minDataLength) {
        return StatusText(kRTDeviceReply, "Unexpected rsp length(%d) for %s", rsp.DataLength(), opName);
    }
    return StatusText(kRTDone, "%s", "");
}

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

std::string FailureCause(const StatusText& status) {
    static const char* const kOpNames[] = {
        devop::kIdentScan,     devop::kDevScan2,           devop::kDevScan,   devop::kSetValue,
        devop::kProgramUpload, devop::kDeviceReset,        devop::kPreConfig, devop::kAddressChange,
        devop::kDevWriteRTC,   devop::kScanManualOverride, devop::kClearNV};
    std::string text = status.text;
    for (const char* op : kOpNames) {
        const std::string name = op;
        // "<op> error:<cause>", "<op> <cause>", "<op> not accepted" (a longer name first: DevScan2).
        if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
            text[name.size()] == ' ') {
            std::string cause = text.substr(name.size() + 1);
            if (cause.rfind("error:", 0) == 0) cause.erase(0, 6);
            return cause;
        }
        // "Unexpected rsp code(%02X) for <op>", "Unexpected rsp length(%d) for <op>".
        const std::string suffix = " for " + name;
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return text.substr(0, text.size() - suffix.size());
    }
    return text;
}
