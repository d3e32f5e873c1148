/*
 * Copies datagrams into a fixed ring and sends them from a thread of its own, so a caller waits
 * for room in the ring but never for the socket. Enqueue writes at write_ and sets pending_;
 * ThreadStep wakes on that flag and drains from read_. Both indexes, the entries and the resetting
 * of pending_ are guarded by lock_.
 */
#include "transports/udp_multiframe/UDPSendQueue.h"

#include <algorithm>
#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

namespace {
constexpr int kEnqueueAttempts = 3;
constexpr uint32_t kFullPauseMs = 50;
}  // namespace

UDPSendQueueImpl::UDPSendQueueImpl(qdUdp* socket)
    : ConsoleMsgs("UDPSendQueue"),
      socket_(socket),
      lock_(CreateqdSmpLock()),
      flags_(CreateqdEventFlagGroup("UDPSendQueue")) {
    pending_ = flags_->CreateFlag(0, 1);
    stop_ = flags_->CreateFlag(0, 1);
    // Started last, because ThreadStep waits on both flags as soon as it runs.
    thread_ = RefHolder<qdThread>(CreateqdThread("UDPSendQueue"));
    thread_->Start(this, 0);
}

UDPSendQueueImpl::~UDPSendQueueImpl() {
    stop_->Set();
    thread_.Release();
    flags_.Release();
    lock_.Release();
}

bool UDPSendQueueImpl::Enqueue(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                               const char** error) {
    Entry entry{};
    CopyText(entry.host, host);
    entry.port = port;
    entry.length = std::clamp<int32_t>(length, 0, kUdpQueuePayload);
    if (entry.length > 0) std::memcpy(entry.payload, data, static_cast<size_t>(entry.length));
    for (int attempt = 1; attempt <= kEnqueueAttempts; ++attempt) {
        {
            qdLockGuard guard(lock_.Get());
            // One slot stays empty to tell full from empty: with read_ 0 and write_ 19, (19 + 1) %
            // 20 is 0, so 19 datagrams fill the ring.
            if (!IsFull()) {
                entries_[write_] = entry;
                write_ = (write_ + 1) % kUdpQueueEntries;
                pending_->Set();
                return true;
            }
        }
        if (attempt < kEnqueueAttempts) ActiveClock().SleepMs(kFullPauseMs);
    }
    if (error) *error = "UDP send queue full";
    return false;
}

bool UDPSendQueueImpl::ThreadStep() {
    qdGrpEventFlag* waitFor[] = {stop_, pending_};
    const uint32_t woken = flags_->WaitAny(waitFor, 2, kWaitForever);
    if (woken == 0) return false;
    for (;;) {
        Entry entry;
        {
            qdLockGuard guard(lock_.Get());
            if (read_ == write_) {
                // Reset under the lock that Enqueue sets it under; otherwise a datagram added
                // after the empty check could lose its wake-up.
                pending_->Reset();
                break;
            }
            entry = entries_[read_];
            entries_[read_] = Entry{};
            read_ = (read_ + 1) % kUdpQueueEntries;
        }
        // A failed send is not reported: the sender was told the datagram was accepted.
        socket_->Send(entry.payload, entry.length, entry.host, entry.port, nullptr);
    }
    return true;
}
