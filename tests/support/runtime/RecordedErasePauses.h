#pragma once
// While it lives, the flash erase pause is written down instead of slept: tests see that a flash
// waited for the erase without waiting themselves.

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/DeviceFlashMgr.h"

namespace rttest {

class RecordedErasePauses {
public:
    RecordedErasePauses() : previous_(SetFlashErasePause(&Record)) {
        std::lock_guard<std::mutex> guard(Lock());
        Pauses().clear();
    }
    ~RecordedErasePauses() { SetFlashErasePause(previous_); }
    RecordedErasePauses(const RecordedErasePauses&) = delete;
    RecordedErasePauses& operator=(const RecordedErasePauses&) = delete;

    // The pauses asked for so far, in ms.
    std::vector<uint32_t> Taken() const {
        std::lock_guard<std::mutex> guard(Lock());
        return Pauses();
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<uint32_t>& Pauses() {
        static std::vector<uint32_t> pauses;
        return pauses;
    }
    static void Record(uint32_t ms) {
        std::lock_guard<std::mutex> guard(Lock());
        Pauses().push_back(ms);
    }
    FlashErasePauseFn previous_;
};

}  // namespace rttest
