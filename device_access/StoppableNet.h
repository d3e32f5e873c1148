#pragma once
// A transport in front of another that sends nothing once it is told to stop. A job hands it to every
// request it makes, so that the user's Stop is taken before each request, also between the requests
// of one protocol call (a value read takes up to twelve), not only between calls: the request on the
// wire is answered or times out, and every later one comes back unsent at once. The stop is taken again
// after the transport readied itself (ovNet::Prepare), which may take seconds (a network controller
// asked whether it is alive, a serial line busy with others' traffic, a server gateway's late reply
// waited out); the stop also ends a wait for a busy line or a late reply early, and a connect. While
// the transport readies itself and while it sends, the stop is the request's own (StopOfThisRequest).

#include <atomic>
#include <cstdint>

#include "device_access/ovNet.h"
#include "tools/tools_src/WaitableEvent.h"

// The text of a request that a stop kept from going out.
inline constexpr char kStoppedNotSentText[] = "Stopped: not sent";

// Whether `stop` (may be null: no stop) was set.
inline bool StopIsSet(WaitableEvent* stop) {
    return stop && stop->IsSet();
}

class StoppableNet : public ovNet {
public:
    // `net` is not owned and may be null (every request then fails unsent).
    explicit StoppableNet(ovNet* net) : net_(net) {}

    // From any thread: no request goes out after this one returns.
    void Stop() {
        stopped_ = true;
        stopEvent_.Set();
    }
    bool Stopped() const { return stopped_; }
    // Requests handed on to the transport so far, and requests a stop kept back.
    int32_t RequestsSent() const { return sent_; }
    int32_t RequestsKeptBack() const { return keptBack_; }

    MBResult* RawTransact(const uint8_t* frame, int32_t length, uint8_t expectReply,
                          int32_t timeoutMs) override;
    const uint8_t* LastTx(int32_t* length) override;
    const uint8_t* LastRx(int32_t* length) override;
    void Close() override;
    void Lock() override;
    void Unlock() override;
    const char* Describe() override;

protected:
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override;

private:
    // Null when the request may go, readied and counted as sent; otherwise the result that says why it
    // does not.
    MBResult* Refusal(const PendingRequest& request);
    // Null while no stop was asked for; otherwise the result of a request kept back.
    MBResult* KeptBack();

    ovNet* net_;
    std::atomic<bool> stopped_{false};
    // Set with stopped_: ends a wait of the transport's Prepare.
    WaitableEvent stopEvent_{true, false};
    std::atomic<int32_t> sent_{0};
    std::atomic<int32_t> keptBack_{0};
};
