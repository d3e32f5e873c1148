#pragma once
// The common road of a device request: pause, send expecting a reply, hold the result.

#include <cstdint>

#include "device_access/ovNet.h"
#include "tools/tools_src/RefHolder.h"

// Pauses, then sends `pdu` to the device and holds whatever result comes back (a transport that
// returns nothing gives a status-3 result). A null transport gives a status-4 result.
RefHolder<MBResult> SendDeviceRequest(ovNet* net, int32_t address, const uint8_t* pdu, int32_t length,
                                      int32_t timeoutMs);
// Pauses, then sends `pdu` to every device on the line (address 0) without waiting for a reply:
// the one road for a broadcast a caller asked for explicitly.
RefHolder<MBResult> SendBroadcast(ovNet* net, const uint8_t* pdu, int32_t length);
// Pauses, then sends `pdu` to one device without waiting for a reply (the transport may return none).
MBResult* SendUnanswered(ovNet* net, int32_t address, const uint8_t* pdu, int32_t length);
