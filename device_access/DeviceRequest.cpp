/*
 * Hands PDUs to an ovNet after a fixed pause, either awaiting one device's answer or sending
 * without one. Requests that cannot be sent come back as error results rather than null. The pause
 * runs through one replaceable function pointer shared by all callers.
 */
#include "device_access/DeviceRequest.h"

#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/CpuSpin.h"
#include "transports/modbus/DeviceAddress.h"

namespace {

// The pause ends on time: a late wake-up would add to every request.
void SleepPause(int32_t ms) {
    SleepMsOnTime(static_cast<uint32_t>(ms));
}

// Never null, because SetDeviceRequestPause replaces null with SleepPause; the senders call it
// unchecked.
DeviceRequestPauseFn g_pause = SleepPause;

}  // namespace

DeviceRequestPauseFn SetDeviceRequestPause(DeviceRequestPauseFn pause) {
    // Returned so that a caller can put the earlier pause back afterwards.
    DeviceRequestPauseFn previous = g_pause;
    g_pause = pause ? pause : SleepPause;
    return previous;
}

void PauseBeforeDeviceRequest() {
    g_pause(kDeviceRequestPauseMs);
}

RefHolder<MBResult> SendDeviceRequest(ovNet* net, int32_t address, const uint8_t* pdu, int32_t length,
                                      int32_t timeoutMs) {
    if (net == nullptr) return RefHolder<MBResult>(new MBResultError(kMBNotSent, "No transport"));
    // Every request awaits one device's answer: the broadcast has no place here.
    if (!IsDeviceAddress(address))
        return RefHolder<MBResult>(new MBResultError(kMBNotSent, AddressRefusalText(address, false).c_str()));
    g_pause(kDeviceRequestPauseMs);
    MBResult* result = net->Transact(address, pdu, length, 1, timeoutMs);
    // Callers read Status() without a null check, so a missing result must become an error object
    // here.
    if (result == nullptr) result = new MBResultError(kMBError, "No result from the transport");
    return RefHolder<MBResult>(result);
}

RefHolder<MBResult> SendBroadcast(ovNet* net, const uint8_t* pdu, int32_t length) {
    if (net == nullptr) return RefHolder<MBResult>(new MBResultError(kMBNotSent, "No transport"));
    g_pause(kDeviceRequestPauseMs);
    MBResult* result = net->Transact(0, pdu, length, 0, 0);
    if (result == nullptr) result = new MBResultError(kMBError, "No result from the transport");
    return RefHolder<MBResult>(result);
}

MBResult* SendUnanswered(ovNet* net, int32_t address, const uint8_t* pdu, int32_t length) {
    if (net == nullptr) return new MBResultError(kMBNotSent, "No transport");
    g_pause(kDeviceRequestPauseMs);
    // Passed on as it comes, possibly null, and not held: the caller must check it and take care
    // of its release.
    return net->Transact(address, pdu, length, 0, 0);
}
