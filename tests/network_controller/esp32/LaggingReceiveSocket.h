#pragma once
// A loopback socket whose receive thread has no turn for one datagram: the datagram numbered `lagging`
// (from 1, in the order they come) has come, but it is handed on only when the reader, its time up by
// the clock, asks whether anything is still being delivered (or when the next datagram is sent or the
// socket's receiver goes: a reader that never asks has ended its wait without it). So a test meets, as
// an event, what a busy machine does at random: a reply that came in time and has not reached the reader
// when its wait ends.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/network_controller/esp32/LoopbackSocketWrapper.h"
#include "transports/sockets/qdNetInterface.h"

namespace netctl_bench {

class LaggingReceiveSocket : public LoopbackSocketWrapper {
public:
    // What the lag met, kept past the socket (the transport owns and ends it).
    struct Seen {
        std::mutex lock;
        // The lagging datagram has come and is held back.
        bool held = false;
        // The lagging datagram was handed on because the reader asked for it.
        bool askedFor = false;
    };

    LaggingReceiveSocket(int lagging, std::shared_ptr<Seen> seen)
        : lagging_(lagging), seen_(std::move(seen)) {}
    ~LaggingReceiveSocket() override { Detach(); }

    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override {
        EndLag();
        return LoopbackSocketWrapper::Send(data, length, host, port, error);
    }
    void SetReceiver(qdUdpReceiver* receiver) override {
        // A receiver that goes waits for the delivery in progress: the lagging one ends.
        if (!receiver) EndLag(true);
        LoopbackSocketWrapper::SetReceiver(receiver);
    }
    bool DeliveryPending() override {
        bool lagging = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            lagging = laggingNow_;
            if (lagging) {
                lagEnded_ = true;
                std::lock_guard<std::mutex> seen(seen_->lock);
                seen_->askedFor = true;
            }
        }
        lagChanged_.notify_all();
        return lagging || LoopbackSocketWrapper::DeliveryPending();
    }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (++datagrams_ == lagging_) {
                laggingNow_ = true;
                {
                    std::lock_guard<std::mutex> seen(seen_->lock);
                    seen_->held = true;
                }
                lagChanged_.wait(hold, [this] { return lagEnded_; });
                laggingNow_ = false;
            }
        }
        HandOn(data, length, fromHost, fromPort);
    }

private:
    // Ends the lag in progress; `always`: also one that has not begun yet.
    void EndLag(bool always = false) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (laggingNow_ || always) lagEnded_ = true;
        }
        lagChanged_.notify_all();
    }

    const int lagging_;
    std::shared_ptr<Seen> seen_;
    std::mutex lock_;
    std::condition_variable lagChanged_;
    int datagrams_ = 0;
    bool laggingNow_ = false;
    bool lagEnded_ = false;
};

}  // namespace netctl_bench
