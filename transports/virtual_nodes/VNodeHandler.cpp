/*
 * Tracks whether one partner is still there and sends to it through the shared queue. Start fills
 * in the partner's record and begins the keep-alive cycle, each send restarts the timer, and
 * MarkHeard moves the partner to alive. Age is not stored but worked out from the record's two
 * times on each call. Public methods call each other with lock_ held, so the lock must be one its
 * holder can take again.
 */
#include "transports/virtual_nodes/VNodeHandler.h"

#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/qdNetInterface.h"

namespace {
constexpr uint64_t kFileTimeTicksPerMs = 10000;
}  // namespace

// The limit is 60,000 ms * 10,000 = 600,000,000 ticks. A partner heard at T is alive up to T +
// 599,999,999 and dead from T + 600,000,000; one not heard yet is pending for the same span after
// it was listed.
VNodeAge AgeOf(const VNodeInfo& info, uint64_t now) {
    const uint64_t limit = kVnDeadAfterMs * kFileTimeTicksPerMs;
    if (info.lastHeard == 0) return now < info.created + limit ? kVnPending : kVnDead;
    return now < info.lastHeard + limit ? kVnAlive : kVnDead;
}

UDPVNodeHandler::UDPVNodeHandler(bool isNameServer) : isNameServer_(isNameServer), lock_(CreateqdSmpLock()) {}

UDPVNodeHandler::~UDPVNodeHandler() {
    RefHolder<qdTimer> timer;
    {
        qdLockGuard guard(lock_.Get());
        // Only swapped out here: OnTimer needs lock_, so waiting for it with the lock held would
        // never end.
        timer.Swap(timer_);
        started_ = false;
    }
    // The monitor may be about to call this handler: wait for that call before the handler goes.
    if (timer) timer->CancelAndWait();
}

void UDPVNodeHandler::Start(const char* ownNodeName, const VNodeAddress& address,
                            const VNodeAddress& secondAddress, UDPSendQueue* sendQueue) {
    RefHolder<qdTimer> replaced;
    {
        qdLockGuard guard(lock_.Get());
        CopyText(info_.address, address.text);
        info_.port = address.port;
        CopyText(info_.secondAddress, secondAddress.text);
        info_.secondPort = secondAddress.port;
        info_.created = ActiveClock().NowFileTime();
        // A restarted partner is pending again, even if it was alive a moment ago, until its next
        // datagram arrives.
        info_.lastHeard = 0;
        sendQueue_ = sendQueue;
        const uint8_t* adapter = CurrentNetInterface()->AdapterInfo();
        char adapterAddress[32];
        FormatText(adapterAddress, sizeof adapterAddress, "%d.%d.%d.%d", adapter[6], adapter[7], adapter[8],
                   adapter[9]);
        keepAliveLength_ = WriteKeepAlive(ownNodeName, adapterAddress, keepAlive_, sizeof keepAlive_);
        replaced.Swap(timer_);
        if (replaced) replaced->Cancel();
        timer_ = RefHolder<qdTimer>(CreateqdTimer("ExternalVNodeTM"));
        started_ = true;
        SendKeepAlive();
    }
}

void UDPVNodeHandler::SendKeepAlive() {
    qdLockGuard guard(lock_.Get());
    // A dead paired node gets no further keep-alive and its timer is not restarted here; the name
    // server is tried for as long as the handler is started.
    if (!isNameServer_ && AgeOf(info_, ActiveClock().NowFileTime()) == kVnDead) return;
    if (timer_) timer_->Start(this, kVnKeepAliveMs);
    if (sendQueue_ && keepAliveLength_ > 0) {
        sendQueue_->Enqueue(keepAlive_, keepAliveLength_, info_.address, static_cast<uint16_t>(info_.port),
                            nullptr);
    }
}

void UDPVNodeHandler::OnTimer() {
    qdLockGuard guard(lock_.Get());
    if (started_) SendKeepAlive();
}

bool UDPVNodeHandler::Send(const uint8_t* data, int32_t length, const char** error) {
    qdLockGuard guard(lock_.Get());
    if (!started_ || !sendQueue_) {
        if (error) *error = "Not Initialized";
        return false;
    }
    if (AgeOf(info_, ActiveClock().NowFileTime()) == kVnDead) {
        if (error) *error = "Destination not on-line";
        return false;
    }
    timer_->Start(this, kVnKeepAliveMs);  // a datagram counts as a keep-alive
    // lock_ stays held while Enqueue waits for room, so other calls on this handler can wait about
    // 100 ms too.
    return sendQueue_->Enqueue(data, length, info_.address, static_cast<uint16_t>(info_.port), error);
}

VNodeAge UDPVNodeHandler::Age() {
    qdLockGuard guard(lock_.Get());
    return AgeOf(info_, ActiveClock().NowFileTime());
}

VNodeInfo UDPVNodeHandler::Info() {
    qdLockGuard guard(lock_.Get());
    return info_;
}

void UDPVNodeHandler::MarkHeard() {
    qdLockGuard guard(lock_.Get());
    info_.lastHeard = ActiveClock().NowFileTime();
}

bool UDPVNodeHandler::IsAt(const char* addressText, uint32_t port) {
    qdLockGuard guard(lock_.Get());
    return info_.port == port && std::strcmp(info_.address, addressText) == 0;
}

void UDPVNodeHandler::Reset() {
    qdLockGuard guard(lock_.Get());
    // The timer object stays, so that the destructor can wait for a call already under way.
    if (timer_) timer_->Cancel();
    // With both times 0 the partner counts as dead at once, since the current FILETIME is far
    // beyond the limit.
    info_.created = 0;
    info_.lastHeard = 0;
    sendQueue_ = nullptr;
    keepAliveLength_ = 0;
    started_ = false;
}
