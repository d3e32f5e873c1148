#include "tools/tools_src/WaitableEvent.h"

#include <condition_variable>
#include <mutex>

#include "tools/tools_src/Clock.h"

namespace {

struct EventHub {
    std::mutex lock;
    std::condition_variable changed;
};

EventHub& Hub() {
    static EventHub* hub = new EventHub;  // never freed: events may outlive static destruction order
    return *hub;
}

}  // namespace

void WaitableEvent::Set() {
    EventHub& hub = Hub();
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        set_ = true;
    }
    hub.changed.notify_all();
}

void WaitableEvent::Reset() {
    std::lock_guard<std::mutex> guard(Hub().lock);
    set_ = false;
}

bool WaitableEvent::IsSet() const {
    std::lock_guard<std::mutex> guard(Hub().lock);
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
    EventHub& hub = Hub();
    int32_t result = kWaitTimedOut;
    auto ready = [&]() {
        if (waitAll) {
            for (size_t i = 0; i < count; ++i) {
                if (!events[i]->set_) return false;
            }
            for (size_t i = 0; i < count; ++i) {
                if (!events[i]->manualReset_) events[i]->set_ = false;
            }
            result = 0;
            return true;
        }
        for (size_t i = 0; i < count; ++i) {
            if (events[i]->set_) {
                if (!events[i]->manualReset_) events[i]->set_ = false;
                result = static_cast<int32_t>(i);
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(hub.lock);
    ActiveClock().WaitFor(lock, hub.changed, timeoutMs, ready);
    return result;
}
