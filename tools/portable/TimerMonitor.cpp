/*
 * Runs the callbacks of all its timers one after another on a single thread. StartTimer writes a
 * record and wakes that thread; ThreadStep sleeps until the nearest expiry, collects the due
 * timers under lock_, then calls them with the lock released. A record stays after it has fired,
 * until it is cancelled or started again. Generation numbers and dispatching_ let starts and
 * cancels from other threads take effect between collecting and calling.
 */
#include "tools/portable/TimerMonitor.h"

#include <algorithm>

#include "tools/tools_src/Clock.h"

namespace {
constexpr uint32_t kLongestWaitMs = 100000;
constexpr uint32_t kThreadPeriodMs = 100;
}  // namespace

TimerMonitor::TimerMonitor() : flags_(CreateqdEventFlagGroup("TimerMonitor")) {
    changed_ = flags_->CreateFlag(0, 0);
    stop_ = flags_->CreateFlag(0, 0);
    thread_.reset(CreateqdThread("TimerMonitor_TH"));
    // Started last, because the first step already waits on both flags.
    thread_->Start(this, kThreadPeriodMs);
}

TimerMonitor::~TimerMonitor() {
    stop_->Set();
    thread_.reset();  // the step sees the stop flag and ends the thread
}

TimerMonitor* TimerMonitor::Process() {
    static TimerMonitor* monitor = new TimerMonitor;  // lives until the process ends
    return monitor;
}

void TimerMonitor::StartTimer(qdTimer* timer, qdTimerCB* callback, uint32_t intervalMs) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const uint64_t now = NowMicroseconds();
        auto found =
            std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.timer == timer; });
        if (found != records_.end()) {
            found->callback = callback;
            found->intervalMs = intervalMs;
            found->startUs = now;
            found->fired = false;
            // A new number makes any due entry collected before this restart stale, so the old
            // expiry does not call the new callback.
            found->generation = nextGeneration_++;
        } else {
            records_.push_back(Record{timer, intervalMs, callback, now, false, nextGeneration_++});
        }
    }
    changed_->Set();
}

void TimerMonitor::CancelTimer(qdTimer* timer, bool waitForRunningCall) {
    std::unique_lock<std::mutex> lock(lock_);
    auto found =
        std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.timer == timer; });
    if (found != records_.end()) records_.erase(found);
    // A canceller may hold a lock the running callback waits for: only an explicit request waits.
    if (!waitForRunningCall) return;
    // Waiting here would block the very thread that has to return from the callback.
    if (std::this_thread::get_id() == monitorThread_) return;  // from a callback: it is the caller
    dispatchDone_.wait(lock, [&] { return dispatching_ != timer; });
}

size_t TimerMonitor::RecordCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

bool TimerMonitor::ThreadStep() {
    qdGrpEventFlag* waitOn[2] = {stop_, changed_};
    uint32_t waitMs;
    {
        std::lock_guard<std::mutex> guard(lock_);
        monitorThread_ = std::this_thread::get_id();
        waitMs = waitMs_;
    }
    // The extra 10 ms lets the wake-up fall just after the expiry rather than just before it. A
    // time-out is the normal way to reach the scan below.
    if (flags_->WaitAny(waitOn, 2, waitMs + 10) == 0) return false;

    struct Due {
        qdTimer* timer;
        qdTimerCB* callback;
        uint64_t generation;
    };
    std::vector<Due> due;
    {
        std::lock_guard<std::mutex> guard(lock_);
        waitMs_ = kLongestWaitMs;
        const uint64_t now = NowMicroseconds();
        for (Record& record : records_) {
            if (record.fired) continue;
            // Expiry is measured in whole seconds.
            const uint64_t elapsedMs = (now - record.startUs) / 1000000 * 1000;
            // An interval of 1500 ms fires after 2 seconds: at 1.51 s the elapsed time counts as
            // 1000, leaving 500, and at 2.02 s it counts as 2000, leaving -500.
            const int64_t remaining =
                static_cast<int64_t>(record.intervalMs) - static_cast<int64_t>(elapsedMs);
            if (remaining < 1) {
                record.fired = true;
                if (record.callback) due.push_back(Due{record.timer, record.callback, record.generation});
            } else if (remaining < waitMs_) {
                waitMs_ = static_cast<uint32_t>(remaining);
            }
        }
    }
    // The lock is free during OnTimer, so a callback may start or cancel timers itself. A slow one
    // delays those behind it.
    for (const Due& d : due) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Skip a timer that was cancelled or started again since it came due.
            auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
                return r.timer == d.timer && r.generation == d.generation && r.fired;
            });
            if (found == records_.end()) continue;
            // Set under the same lock as the check, so a canceller either removes the record in
            // time or sees the call as running.
            dispatching_ = d.timer;
        }
        d.callback->OnTimer();
        {
            std::lock_guard<std::mutex> guard(lock_);
            dispatching_ = nullptr;
        }
        dispatchDone_.notify_all();
    }
    return true;
}
