#pragma once
// The result codes of the controller run-time, its comm ports, device run-times, the device protocol,
// the network controller clients and the cloud clients, one name each, and the four ready results.
// Every request answers a StatusText with one of them.

#include <cstdint>

#include "tools/tools_src/StatusText.h"

enum RTStatusCode : uint32_t {
    kRTLookupOk = 0,           // a lookup inside the run-time or an RTdata operation succeeded
    kRTUnknownRequest = 100,   // a Modbus scan or write manager does not know the key
    kRTDone = 101001,          // a request succeeded (empty text)
    kRTRemoteFailed = 101002,  // a remote controller request failed after its retries
    kRTNoConnection = 101003,
    kRTDeviceReply = 101004,     // the device answered wrongly, with an error or not at all
    kRTNotFound = 101005,        // not found, not applicable, or failed
    kRTDeviceNotFound = 101006,  // device or block not found on the comm port
    kRTNotImplemented = 101007,
    kRTBusy = 101008,      // not available now: reconfiguring, no data yet, a bad time range, the line busy
    kRTNotSent = 101009,   // the transport could not send the request
    kRTBadFrame = 101010,  // a reply came in damaged: a bad frame, a cloud reply that does not decode
    kRTBadPassword = 101011,
    kRTJobRunning = 101012,  // a job already runs, or scanning is off or suspended
    kRTNotInSync = 101013,
    kRTCommNotSynced = 101014,
    kRTDeviceNotSynced = 101015,
    kRTDeviceOutOfSync = 101016,
    kRTCloudFailed = 102001,      // a cloud history or weather transaction failed
    kRTCloudUnexpected = 102002,  // a cloud history reply of an unexpected kind
};

// {101001, ""}, {0, "Success"}, {101007, "Not Implemented Yet"}, {101007, "Not Supported"}.
const StatusText& RTDone();
const StatusText& RTSuccess();
const StatusText& RTNotImplemented();
const StatusText& RTNotSupported();

// The text of "busy reconfigering" results.
inline constexpr char kRTBusyReconfiguringText[] = "busy reconfigering";
