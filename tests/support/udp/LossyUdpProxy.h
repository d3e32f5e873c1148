#pragma once
// A UDP proxy on 127.0.0.1 that stands between clients and one target port, as a router would: each
// client gets an upstream socket of its own (so the target sees one address per client) and the
// target's answers go back to that client. On the way to the target it spoils datagrams by a fixed
// pattern, counted over all datagrams that pass: every Nth dropped, duplicated, swapped with the next
// one, or held back for a while.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace udptest {

struct ProxyFaults {
    uint32_t dropEvery = 0;  // 0: never
    uint32_t duplicateEvery = 0;
    uint32_t swapEvery = 0;
    uint32_t delayEvery = 0;
    uint32_t delayMs = 20;
};

class LossyUdpProxy {
public:
    LossyUdpProxy(uint16_t targetPort, ProxyFaults faults);
    ~LossyUdpProxy();
    LossyUdpProxy(const LossyUdpProxy&) = delete;
    LossyUdpProxy& operator=(const LossyUdpProxy&) = delete;

    // Where clients send.
    uint16_t Port() const { return port_; }
    uint32_t Dropped() const { return dropped_.load(); }
    uint32_t Duplicated() const { return duplicated_.load(); }
    uint32_t Swapped() const { return swapped_.load(); }
    uint32_t Delayed() const { return delayed_.load(); }

private:
    void Run();

    uint16_t targetPort_;
    ProxyFaults faults_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<uint32_t> dropped_{0}, duplicated_{0}, swapped_{0}, delayed_{0};
    std::thread thread_;
};

}  // namespace udptest
