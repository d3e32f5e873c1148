#pragma once
// ovNet: one synchronous Modbus transaction on whatever medium lies behind it. The caller passes the
// device address and the PDU; framing, checksums and waiting are the transport's business. Results
// are created by the transport and owned by the caller.

#include <cstdint>

#include "transports/modbus/MBResult.h"

class WaitableEvent;

// The request a transport readies itself for (ovNet::Prepare), as its Transact or RawTransact gets it.
// The stop of the job whose request runs on this thread (null: none), for the waits a transport does
// inside the request before it goes out (a line that turned busy after it was readied): a caller that
// may be stopped sets it for the length of one request.
WaitableEvent* StopOfThisRequest();
class RequestStopScope {
public:
    explicit RequestStopScope(WaitableEvent* stop);
    ~RequestStopScope();
    RequestStopScope(const RequestStopScope&) = delete;
    RequestStopScope& operator=(const RequestStopScope&) = delete;

private:
    WaitableEvent* previous_;
};

struct PendingRequest {
    int32_t address = -1;  // the device asked; -1 for a raw frame
    const uint8_t* pdu = nullptr;
    int32_t length = 0;
    bool expectReply = true;
    int32_t timeoutMs = 0;
};

class ovNet {
public:
    virtual ~ovNet() = default;
    // Sends the PDU to the device and, when `expectReply`, waits for its answer. The address is a
    // device's (1 to 247) or the broadcast (0); anything else is refused unsent with status 4
    // (transports/modbus/DeviceAddress.h). `timeoutMs` means what
    // the transport says (the serial line adds it to its reply time-out). With `expectReply` set a
    // result always comes back; without it a transport may return none.
    // Whatever the transport, a complete reply that does not answer the request (another device,
    // another function, a length, byte count, echo or reply code that does not fit it: ReplyAnswers)
    // comes back as status 5, a bad frame.
    MBResult* Transact(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs);
    // Readies the transport for the request without sending it: what it would otherwise do first
    // inside Transact and may take long (connecting, logging in, waiting out a busy line or a late
    // reply), so that a caller that may be told to stop meanwhile decides after it whether the request
    // goes out. The request still does whatever is left when it is sent. A wait ends early once `stop`
    // (may be null) is set; the caller then sends nothing. Null when ready (or stopped); otherwise the
    // failure that request would have met, which the caller owns. Transports with nothing to ready
    // answer null.
    virtual MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop);
    // Sends a frame as it stands. Transports that do not offer it answer status 3, "Not implemented".
    virtual MBResult* RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                                  int32_t timeoutMs);
    // The last request exactly as framed and the last reply as received; valid until the next transaction.
    virtual const uint8_t* LastTx(int32_t* length) = 0;
    virtual const uint8_t* LastRx(int32_t* length) = 0;
    virtual void Close() = 0;
    // Hold the transport across several transactions (re-entrant where the transport locks at all).
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // A short text naming the transport and its target.
    virtual const char* Describe() = 0;

protected:
    // The transport's own part of `Transact`: framing, sending, and taking the frame that is its
    // reply. Transports in front of another one hand the call to that one's `Transact`.
    virtual MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                               int32_t timeoutMs) = 0;
};

// Whether a complete reply answers the request sent to `address`: a reply that names a device (a unit
// other than 0) names that one, and its PDU fits the request (device_access/ReplyFit.h). Transact
// judges every reply by it; a transport asks it too where a reply that does not answer means its
// stream is out of step.
bool ReplyAnswers(int32_t address, const uint8_t* pdu, int32_t length, const MBResult& reply);

// The serial-line transport's interface.
class CommNet : public ovNet {
public:
    virtual void Configure(const char* portName, int32_t baud, int32_t replyTimeoutMs, uint8_t parity) = 0;
    virtual void ClosePort() = 0;
    virtual void OpenPort() = 0;
    virtual char* PortName() = 0;
    virtual void SetPortName(const char* name) = 0;
};
