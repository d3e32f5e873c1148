#include "tools/tools_src/WaitableEvent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/CpuSpin.h"

// One waiting thread: the events it waits on poke it when they are set.
struct EventWaiter {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> poked{false};  // written under lock; read without it only while spinning
};

namespace {

// How long a waiter polls its flag before it sleeps. A thread that answers at once (a reply, a
// hand-back) then finds its partner still running: waking a sleeping thread on an idle CPU costs
// tens of microseconds on a virtual machine, more than the answer itself.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

// Polls the waiter's flag for at most kSpinBeforeSleep and `remainingMs`; true when it was poked.
bool SpinUntilPoked(const EventWaiter& waiter, uint32_t remainingMs) {
    const auto limit = std::min<std::chrono::steady_clock::duration>(kSpinBeforeSleep,
                                                                     std::chrono::milliseconds(remainingMs));
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        for (int i = 0; i < 16; ++i) {
            if (waiter.poked.load(std::memory_order_acquire)) return true;
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < end);
    return waiter.poked.load(std::memory_order_acquire);
}

}  // namespace

// The distinct events of one wait in address order, kept on the stack for the usual few.
class DistinctEvents {
public:
    DistinctEvents(WaitableEvent* const* events, size_t count) {
        WaitableEvent** first = inline_;
        if (count > kInline) {
            spill_.assign(events, events + count);
            first = spill_.data();
        } else {
            std::copy(events, events + count, first);
        }
        std::sort(first, first + count, std::less<WaitableEvent*>());
        begin_ = first;
        end_ = std::unique(first, first + count);
    }
    DistinctEvents(const DistinctEvents&) = delete;
    DistinctEvents& operator=(const DistinctEvents&) = delete;
    WaitableEvent** begin() const { return begin_; }
    WaitableEvent** end() const { return end_; }

private:
    static constexpr size_t kInline = 8;
    WaitableEvent* inline_[kInline];
    std::vector<WaitableEvent*> spill_;
    WaitableEvent** begin_ = nullptr;
    WaitableEvent** end_ = nullptr;
};

// Holds the locks of a set of distinct events, taken in address order so two waits never deadlock.
class EventSetLock {
public:
    explicit EventSetLock(const DistinctEvents& sorted) : events_(sorted) {
        for (WaitableEvent* event : events_) event->lock_.lock();
    }
    ~EventSetLock() {
        for (auto it = events_.end(); it != events_.begin();) (*--it)->lock_.unlock();
    }
    EventSetLock(const EventSetLock&) = delete;
    EventSetLock& operator=(const EventSetLock&) = delete;

    void Register(EventWaiter* waiter) {
        for (WaitableEvent* event : events_) event->waiters_.push_back(waiter);
    }
    void Unregister(EventWaiter* waiter) {
        for (WaitableEvent* event : events_) {
            auto& list = event->waiters_;
            list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
        }
    }

private:
    const DistinctEvents& events_;
};

void WaitableEvent::Set() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
    for (EventWaiter* waiter : waiters_) {
        {
            std::lock_guard<std::mutex> waiterGuard(waiter->lock);
            waiter->poked.store(true, std::memory_order_release);
        }
        // Outside the waiter's lock, so the woken thread does not block on it at once; under the
        // event's lock, which keeps the waiter registered (and alive) until this returns.
        waiter->wake.notify_one();
    }
}

void WaitableEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = false;
}

bool WaitableEvent::IsSet() const {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
}

int32_t WaitForEvent(WaitableEvent* event, uint32_t timeoutMs) {
    return WaitForEvents(&event, 1, false, timeoutMs);
}

int32_t WaitForEvents(WaitableEvent* const* events, size_t count, bool waitAll, uint32_t timeoutMs) {
    if (!events || count == 0) return kWaitFailed;
    for (size_t i = 0; i < count; ++i) {
        if (!events[i]) return kWaitFailed;
    }
    const DistinctEvents distinct(events, count);

    // With every event's lock held: takes what the wait asks for, or returns kWaitTimedOut.
    auto take = [&]() -> int32_t {
        if (waitAll) {
            for (size_t i = 0; i < count; ++i) {
                if (!events[i]->set_) return kWaitTimedOut;
            }
            for (size_t i = 0; i < count; ++i) {
                if (!events[i]->manualReset_) events[i]->set_ = false;
            }
            return 0;
        }
        for (size_t i = 0; i < count; ++i) {
            if (events[i]->set_) {
                if (!events[i]->manualReset_) events[i]->set_ = false;
                return static_cast<int32_t>(i);
            }
        }
        return kWaitTimedOut;
    };

    Clock& clock = ActiveClock();
    const bool forever = timeoutMs == kWaitForever;
    const uint64_t deadline = forever ? 0 : clock.SteadyMs() + timeoutMs;
    EventWaiter waiter;
    bool registered = false;
    for (;;) {
        uint32_t remaining = kWaitForever;
        {
            EventSetLock locks(distinct);
            const int32_t result = take();
            const uint64_t now = forever ? 0 : clock.SteadyMs();
            if (result != kWaitTimedOut || (!forever && now >= deadline)) {
                if (registered) locks.Unregister(&waiter);
                return result;
            }
            if (!forever) remaining = static_cast<uint32_t>(deadline - now);
            if (!registered) {
                locks.Register(&waiter);
                registered = true;
            }
            // A Set from here on pokes the waiter; one before it is in the states just read.
            std::lock_guard<std::mutex> waiterGuard(waiter.lock);
            waiter.poked.store(false, std::memory_order_relaxed);
        }
        // Only on the real clock: a test's clock stands still while a waiter spins.
        const bool poked = &clock == &SystemClock() && SpinningHelps() && SpinUntilPoked(waiter, remaining);
        if (!poked) {
            std::unique_lock<std::mutex> waiterLock(waiter.lock);
            clock.WaitFor(waiterLock, waiter.wake, remaining,
                          [&] { return waiter.poked.load(std::memory_order_relaxed); });
        }
        // A clock that was swapped out (a test's clock, about to go) ends the wait: it is not read again.
        if (&clock != &SystemClock() && &ActiveClock() != &clock) {
            EventSetLock locks(distinct);
            const int32_t result = take();
            locks.Unregister(&waiter);
            return result;
        }
    }
}
