#pragma once
// The pause before a device request, held until the test lets it go: a Stop pressed meanwhile comes
// before that request goes out. The requests before it pass their pause at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device_access/DeviceProtocol.h"

namespace trelvotest {

class HeldPause {
public:
    // Installs the held pause for the request after the first `passing` ones; the pause installed before
    // comes back when this goes.
    explicit HeldPause(int passing = 0) : previous_(SetDeviceRequestPause(Pause)) {
        std::lock_guard lock(mutex_);
        passing_ = passing;
        entered_ = open_ = false;
    }
    ~HeldPause() {
        LetGo();
        SetDeviceRequestPause(previous_);
    }
    HeldPause(const HeldPause&) = delete;
    HeldPause& operator=(const HeldPause&) = delete;

    bool Entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // False when the held request did not reach its pause within 10 s.
    bool WaitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [] { return entered_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    static void Pause(int32_t) {
        std::unique_lock lock(mutex_);
        if (passing_-- > 0 || entered_) return;
        entered_ = true;
        changed_.notify_all();
        // Let go at the latest after 10 s: a test that fails meanwhile must not hang.
        changed_.wait_for(lock, std::chrono::seconds(10), [] { return open_; });
    }

    static inline std::mutex mutex_;
    static inline std::condition_variable changed_;
    static inline int passing_ = 0;
    static inline bool entered_ = false, open_ = false;
    DeviceRequestPauseFn previous_;
};

}  // namespace trelvotest
