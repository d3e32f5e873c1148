/*
 * Judges a request by its first two PDU bytes alone: functions 1 to 4 pass on the function code, a
 * device-protocol request on its sub-command; anything else, or a PDU too short to tell, is not
 * read-only.
 */
#include "device_access/ReadOnlyRequest.h"

#include "device_access/DeviceProtocol.h"

namespace {
constexpr uint8_t kSubIdent = 3, kSubScan = 4, kSubReadClock = 16, kSubScanFirst = 19, kSubScanLast = 29,
                  kSubManualOverride = 34;
}  // namespace

bool IsReadOnlyRequest(const uint8_t* pdu, int32_t length) {
    if (!pdu || length < 1) return false;
    if (pdu[0] >= 1 && pdu[0] <= 4) return true;
    if (pdu[0] != kDeviceFunction || length < 2) return false;
    const uint8_t sub = pdu[1];
    return sub == kSubIdent || sub == kSubScan || sub == kSubReadClock ||
           (sub >= kSubScanFirst && sub <= kSubScanLast) || sub == kSubManualOverride;
}
