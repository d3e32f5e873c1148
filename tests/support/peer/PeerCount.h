#pragma once
// A count that a peer's serving thread raises once it is done with a step (a reply written out, a
// request taken). The client may hold the reply before the peer got round to counting it, so a test
// reads the count once it has reached what the test expects, waited for with a deadline; the figure
// it reads then also shows a step too many that came meanwhile.

#include <chrono>
#include <condition_variable>
#include <mutex>

class PeerCount {
public:
    void Add() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++count_;
        }
        changed_.notify_all();
    }

    // The count once it is at least `atLeast`, or as it stands after `realMs` without that.
    int Reached(int atLeast, int realMs = 10000) const {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(realMs), [&] { return count_ >= atLeast; });
        return count_;
    }

    // The count as it stands: for a step that must not have happened at all.
    int Now() const {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    int count_ = 0;
};
