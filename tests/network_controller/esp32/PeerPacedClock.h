#pragma once
// A test clock for a requester that talks to a scripted peer over a loopback socket. The clock moves only
// while the requester, between Pace(true) and Pace(false), sleeps in a timed wait on it (or says it waits
// for the peer) and nothing is on its way: the peer has acted on every datagram the requester sent, and every
// datagram the peer sent has been handed to the requester. It then moves to the sooner of the peer's next
// moment and the end of that wait. So requests, replies and the ends of waits meet in the order the script
// gives them, however late a busy machine runs any thread; a reply the script puts at the very moment a wait
// ends is counted as a tie, since which of the two comes first is then a coin toss.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tests/network_controller/esp32/LoopbackSocketWrapper.h"
#include "tests/support/runtime/ThreadWait.h"
#include "tests/support/runtime/WaitersClock.h"
#include "transports/sockets/qdNetInterface.h"

namespace netctl_bench {

// What the requester's socket has sent and handed on, kept past the socket (the transport owns and
// ends it).
struct SocketTraffic {
    std::atomic<int> sent{0};
    std::atomic<int> handedOn{0};
};

// A loopback socket that counts the datagrams it sends and those it has handed to its receiver.
class CountingSocket : public LoopbackSocketWrapper {
public:
    explicit CountingSocket(std::shared_ptr<SocketTraffic> traffic) : traffic_(std::move(traffic)) {}
    ~CountingSocket() override { Detach(); }

    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override {
        ++traffic_->sent;
        return LoopbackSocketWrapper::Send(data, length, host, port, error);
    }
    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        HandOn(data, length, fromHost, fromPort);
        ++traffic_->handedOn;
    }

private:
    std::shared_ptr<SocketTraffic> traffic_;
};

// What the peer has done, seen at one moment.
struct PeerProgress {
    int datagramsActedOn = 0;            // of those the requester sent
    int datagramsSent = 0;               // put on the wire
    uint64_t nextMomentMs = UINT64_MAX;  // when it next sends on its own (clock ms); none: UINT64_MAX
    bool operator==(const PeerProgress&) const = default;
};

class PeerPacedClockMover {
public:
    // `requester`: the thread (rttest::OwnThreadId) whose waits the clock ends; `peer` tells the peer's
    // progress, consistently, from any thread.
    PeerPacedClockMover(WaitersClock& clock, long requester, std::shared_ptr<SocketTraffic> traffic,
                        std::function<PeerProgress()> peer)
        : clock_(clock),
          requester_(requester),
          traffic_(std::move(traffic)),
          peer_(std::move(peer)),
          thread_([this] {
              while (!stop_)
                  if (!MoveOnce()) std::this_thread::sleep_for(std::chrono::microseconds(300));
          }) {}
    ~PeerPacedClockMover() { Stop(); }
    PeerPacedClockMover(const PeerPacedClockMover&) = delete;
    PeerPacedClockMover& operator=(const PeerPacedClockMover&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Whether the requester's waits are those of its requests: outside them it may wait for what no peer
    // brings (a thread of its own starting or ending), which the clock must not cut short.
    void Pace(bool on) { pacing_ = on; }

    // For the requester between its requests: lets the clock run to the peer's next moments until `done`
    // holds (at most 30 real seconds); true once it does.
    template <typename Predicate>
    bool AwaitPeer(Predicate done) {
        awaitingPeer_ = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        awaitingPeer_ = false;
        return done();
    }

    // Moves of the clock that ended a wait of the requester at the moment the peer was to send.
    int Ties() const { return ties_.load(); }

private:
    // Nothing on its way and nothing due: the peer has acted on all it was sent and sent all that is due,
    // and the requester has been handed all of it.
    bool Quiet(const PeerProgress& peer, int sent, int handedOn, uint64_t nowMs) const {
        return peer.datagramsActedOn == sent && peer.datagramsSent == handedOn && peer.nextMomentMs > nowMs;
    }

    bool MoveOnce() {
        const uint64_t now = clock_.SteadyMs();
        const int sent = traffic_->sent.load();
        const int handedOn = traffic_->handedOn.load();
        const PeerProgress peer = peer_();
        if (!Quiet(peer, sent, handedOn, now) || clock_.WaitsDue() > 0) return false;
        uint64_t deadlineMs = UINT64_MAX;
        for (const WaitersClock::Wait& wait : clock_.Waits())
            if (wait.thread == requester_) deadlineMs = wait.deadlineMs;
        const bool requesterWaits = pacing_ && deadlineMs != UINT64_MAX;
        if (!requesterWaits && !awaitingPeer_) return false;
        if (requesterWaits && !rttest::WaitUntilAsleep(requester_, 0)) return false;
        // Nothing may have stirred while the requester was looked at.
        if (!(peer_() == peer) || traffic_->sent.load() != sent || traffic_->handedOn.load() != handedOn ||
            clock_.SteadyMs() != now)
            return false;
        const uint64_t target = std::min(deadlineMs, peer.nextMomentMs);
        if (target == UINT64_MAX) return false;
        if (requesterWaits && deadlineMs == peer.nextMomentMs) ++ties_;
        clock_.Advance(target - now);
        return true;
    }

    WaitersClock& clock_;
    const long requester_;
    std::shared_ptr<SocketTraffic> traffic_;
    std::function<PeerProgress()> peer_;
    std::atomic<bool> pacing_{false};
    std::atomic<bool> awaitingPeer_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> ties_{0};
    std::thread thread_;
};

}  // namespace netctl_bench
