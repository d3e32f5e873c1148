// The device clock: seven BCD bytes, second first, two-digit year last.

#include "device_access/DeviceProtocol.h"
#include "device_access/DeviceRequest.h"

namespace {

// Tens sit in the high half: 0x59 gives 59. Check with IsBcd first, since 0x5A would pass as 60.
uint16_t FromBcd(uint8_t bcd) {
    return static_cast<uint16_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

bool IsBcd(uint8_t byte) {
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}

// Valid for 0 to 99 only: 59 gives 0x59, but 100 would give 0xA0, which is not BCD.
uint8_t ToBcd(uint32_t value) {
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

StatusText DevReadRTC(ovNet* net, int32_t address, SYSTEMTIME* out) {
    const uint8_t pdu[] = {kDeviceFunction, 16};
    RefHolder<MBResult> result = SendDeviceRequest(net, address, pdu, sizeof pdu, 0);
    if (result->Status() != kMBComplete) return StatusText(kRTDeviceReply, "%s", result->ErrorText());
    const uint8_t* reply = result->Pdu();
    const int32_t length = reply ? result->PduLength() : 0;
    // A refusal is shorter than a clock: it is told as the refusal it is.
    const bool refused = length >= 2 && reply[0] == (kDeviceFunction | kModbusExceptionBit);
    // A clock reply needs nine bytes: function, reply code and seven BCD values. A short refusal
    // goes on to ParseOVRsp below.
    if (length < 9 && !refused) return StatusText(kRTDeviceReply, "Response length too short.");
    // A long reply may still be another one than the clock: a refusal or a foreign function.
    ModbusRspOVImpl rsp = ParseOVRsp(reply, length);
    if (!rsp.IsOk()) return StatusText(kRTDeviceReply, "%s error:%s", devop::kDevReadRTC, rsp.ErrorText());
    if (rsp.RspCode() == 'B') return StatusText(kRTDeviceReply, "%s not accepted", devop::kDevReadRTC);
    // All seven bytes are checked before the first is stored, so a failed read leaves the caller's
    // time untouched.
    for (int i = 2; i <= 8; ++i)
        if (!IsBcd(reply[i]))
            return StatusText(kRTDeviceReply, "DevReadRTC reply byte %d is not BCD (%02X)", i, reply[i]);
    if (out) {
        out->wSecond = FromBcd(reply[2]);
        out->wMinute = FromBcd(reply[3]);
        out->wHour = FromBcd(reply[4]);
        out->wDay = FromBcd(reply[5]);
        out->wDayOfWeek = FromBcd(reply[6]);
        out->wMonth = FromBcd(reply[7]);
        out->wYear = FromBcd(reply[8]);
    }
    return StatusText(kRTDone, "%s", "");
}

// Expects the full year. Adding 48 and cutting to a byte takes off 2000: 2024 + 48 = 2072, which
// is 24 modulo 256 and is sent as 0x24. This holds for 2000 to 2099. DevReadRTC stores only two
// digits, so a time read there needs its century added before it is written back; a plain 24 would
// go out as 72.
StatusText DevWriteRTC(ovNet* net, int32_t address, SYSTEMTIME time) {
    const uint8_t pdu[] = {kDeviceFunction,
                           17,
                           ToBcd(time.wSecond),
                           ToBcd(time.wMinute),
                           ToBcd(time.wHour),
                           ToBcd(time.wDay),
                           ToBcd(time.wDayOfWeek),
                           ToBcd(time.wMonth),
                           ToBcd(static_cast<uint8_t>(time.wYear + 48))};
    RefHolder<MBResult> result = SendDeviceRequest(net, address, pdu, sizeof pdu, 0);
    return CheckOVAck(result.Get(), devop::kDevWriteRTC);
}

void DevReadRTC(StatusText* out, ovNet* net, int32_t address, SYSTEMTIME* time) {
    *out = DevReadRTC(net, address, time);
}

// Unlike the read, which accepts a null time and then only checks the reply, this one dereferences
// time, so it must not be null.
void DevWriteRTC(StatusText* out, ovNet* net, int32_t address, const SYSTEMTIME* time) {
    *out = DevWriteRTC(net, address, *time);
}
