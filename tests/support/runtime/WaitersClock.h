#pragma once
// A manual clock that knows the waits on it: each with its thread, its length, its deadline on the
// clock and the real moment it began. A thread may be tagged with an epoch (a port's completed cycles,
// say): its waits then tell in which epoch they began and how many of its waits came before them in
// that epoch. A test moves this clock to end a wait a thread is asleep in, rather than on a beat.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/ThreadWait.h"

class WaitersClock : public ManualClock {
public:
    struct Wait {
        long thread = 0;
        uint32_t timeoutMs = 0;
        uint64_t deadlineMs = 0;  // UINT64_MAX for a wait without a limit
        std::chrono::steady_clock::time_point begun;
        const void* owner = nullptr;     // what the thread was tagged for, if it was
        int64_t epoch = -1;              // -1: the thread has no epoch
        int indexInEpoch = 0;            // waits its thread began in the same epoch before this one
        uint32_t previousTimeoutMs = 0;  // the length of the one just before it in the epoch, if any
    };

    void SleepMs(uint32_t ms) override {
        const Entry entry(state_, ms, ms == kWaitForever ? UINT64_MAX : SteadyMs() + ms);
        ManualClock::SleepMs(ms);
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override {
        const Entry entry(state_, timeoutMs, timeoutMs == kWaitForever ? UINT64_MAX : SteadyMs() + timeoutMs);
        return ManualClock::WaitFor(lock, cv, timeoutMs, ready);
    }
    // A polled wait begins and ends on the same thread, with no other wait of it between.
    void PolledWaitBegins(uint64_t deadlineMs, uint32_t timeoutMs) override {
        state_->Add(timeoutMs, deadlineMs);
        ManualClock::PolledWaitBegins(deadlineMs, timeoutMs);
    }
    void PolledWaitEnds(uint64_t deadlineMs, uint32_t timeoutMs) override {
        ManualClock::PolledWaitEnds(deadlineMs, timeoutMs);
        state_->RemoveOwn();
    }

    // The waits in progress.
    std::vector<Wait> Waits() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        std::vector<Wait> all;
        for (const auto& [thread, wait] : state_->waits) all.push_back(wait);
        return all;
    }

    // From now on the waits of `thread` name `owner` and note `epoch()` as they begin; a wait it is in
    // already counts as the first of the present epoch. `epoch` must stay callable while the thread may
    // wait.
    void TagThread(long thread, const void* owner, std::function<int64_t()> epoch) {
        std::lock_guard<std::mutex> guard(state_->lock);
        Tag& tag = state_->tags[thread];
        tag.owner = owner;
        tag.epoch = std::move(epoch);
        tag.current = tag.epoch();
        tag.begun = 0;
        tag.lastTimeoutMs = 0;
        auto waiting = state_->waits.find(thread);
        if (waiting != state_->waits.end()) {
            waiting->second.owner = owner;
            waiting->second.epoch = tag.current;
            waiting->second.indexInEpoch = tag.begun++;
            tag.lastTimeoutMs = waiting->second.timeoutMs;
        }
    }

private:
    struct Tag {
        const void* owner = nullptr;
        std::function<int64_t()> epoch;
        int64_t current = -1;
        int begun = 0;
        uint32_t lastTimeoutMs = 0;
    };

    // Shared with the waits in progress: a thread that leaves its wait as the clock goes (the base
    // clock ends such waits in its destructor) still finds it.
    struct State {
        std::mutex lock;
        std::map<long, Wait> waits;  // a thread is in one wait at a time
        std::map<long, Tag> tags;

        void Add(uint32_t timeoutMs, uint64_t deadlineMs) {
            Wait wait{rttest::OwnThreadId(), timeoutMs, deadlineMs, std::chrono::steady_clock::now()};
            std::lock_guard<std::mutex> guard(lock);
            auto tagged = tags.find(wait.thread);
            if (tagged != tags.end()) {
                Tag& tag = tagged->second;
                const int64_t now = tag.epoch();
                if (now != tag.current) {
                    tag.current = now;
                    tag.begun = 0;
                    tag.lastTimeoutMs = 0;
                }
                wait.owner = tag.owner;
                wait.epoch = now;
                wait.indexInEpoch = tag.begun++;
                wait.previousTimeoutMs = tag.lastTimeoutMs;
                tag.lastTimeoutMs = timeoutMs;
            }
            waits[wait.thread] = wait;
        }
        void RemoveOwn() {
            const long self = rttest::OwnThreadId();
            std::lock_guard<std::mutex> guard(lock);
            waits.erase(self);
        }
    };

    class Entry {
    public:
        Entry(std::shared_ptr<State> state, uint32_t timeoutMs, uint64_t deadlineMs)
            : state_(std::move(state)) {
            state_->Add(timeoutMs, deadlineMs);
        }
        ~Entry() { state_->RemoveOwn(); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
