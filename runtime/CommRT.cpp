/*
 * Supplies the fallback answers for requests that a port kind does not support, so a concrete port
 * overrides just what it can do. Status requests put the not-implemented status in the caller's
 * buffer and return it; the subscription calls do nothing.
 */
#include "runtime/CommRT.h"

#include "transports/modbus/MBResult.h"

StatusText* CommRT::PreConfig(StatusText* out, int32_t, uint8_t*) {
    *out = RTNotImplemented();
    return out;
}

MBResult* CommRTDevice::MBTransaction(int32_t, const uint8_t*, int32_t, uint8_t) {
    return new MBResultError(0, "Not Implemented");
}

void CommRTDevice::MBWriteSubscribe(uint32_t, const void*) {}
void CommRTDevice::MBWriteUnsubscribe(uint32_t) {}
void CommRTDevice::MBScanSubscribe(uint32_t, const void*) {}
void CommRTDevice::MBScanUnsubscribe(uint32_t) {}

// The value and time behind the pointers stay as they were.
StatusText* CommRTDevice::MBScanGetValue(StatusText* out, float*, uint64_t*, const void*) {
    *out = RTNotImplemented();
    return out;
}

StatusText* CommRTDevice::MBWriteSetValue(StatusText* out, float, const void*) {
    *out = RTNotImplemented();
    return out;
}

StatusText* CommRTDevice::MBWriteGetState(StatusText* out, uint8_t*, uint64_t*, const void*) {
    *out = RTNotImplemented();
    return out;
}
