#pragma once
// A socket that stands between the transport and a plain loopback one and hands on all that comes: a
// test's socket derives from it and changes only what it watches (what it counts, what it holds back).
// A derived socket calls Detach() first thing in its destructor, so that no delivery reaches it while
// its members go.

#include <memory>
#include <mutex>

#include "tests/network_controller/esp32/NetCtlBench.h"
#include "transports/sockets/qdNetInterface.h"

namespace netctl_bench {

class LoopbackSocketWrapper : public qdUdp, public qdUdpReceiver {
public:
    LoopbackSocketWrapper() : inner_(new LoopbackSocket(false)) {}

    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override {
        return inner_->Send(data, length, host, port, error);
    }
    // Waits for a delivery in progress when the receiver goes (the inner socket's rule).
    void SetReceiver(qdUdpReceiver* receiver) override {
        {
            std::lock_guard<std::mutex> hold(receiverLock_);
            receiver_ = receiver;
        }
        inner_->SetReceiver(receiver ? this : nullptr);
    }
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return inner_->Port(); }
    bool DeliveryPending() override { return inner_->DeliveryPending(); }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        HandOn(data, length, fromHost, fromPort);
    }
    void OnError(const char* text) override {
        std::lock_guard<std::mutex> hold(receiverLock_);
        if (receiver_) receiver_->OnError(text);
    }
    void OnClosed() override {
        std::lock_guard<std::mutex> hold(receiverLock_);
        if (receiver_) receiver_->OnClosed();
    }

protected:
    void Detach() { SetReceiver(nullptr); }
    // Hands a datagram to the receiver, if one is set. A receiver that goes waits for this delivery, so it
    // is still there.
    void HandOn(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) {
        qdUdpReceiver* receiver = nullptr;
        {
            std::lock_guard<std::mutex> hold(receiverLock_);
            receiver = receiver_;
        }
        if (receiver) receiver->Receive(data, length, fromHost, fromPort);
    }

private:
    std::unique_ptr<LoopbackSocket> inner_;
    std::mutex receiverLock_;
    qdUdpReceiver* receiver_ = nullptr;
};

}  // namespace netctl_bench
