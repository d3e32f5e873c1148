/*
 * Puts WaitableEvent behind two parallel flag types and turns lists of flags into the arrays of
 * event pointers that WaitForEvents takes. A single flag goes to its caller as a new object, while
 * a group keeps a holder on each flag it makes. Both list waits return kWaitFailed for a null flag
 * before any waiting starts.
 */
#include "tools/tools_src/EventFlags.h"

namespace {

class EventFlagImpl : public EventFlag {
public:
    // The event takes manual reset first and the initial state second, the reverse of this
    // constructor; both are bool, so a swap would compile unnoticed.
    EventFlagImpl(bool initiallySet, bool manualReset) : event_(manualReset, initiallySet) {}
    void Set() override { event_.Set(); }
    void Reset() override { event_.Reset(); }
    WaitableEvent& Event() override { return event_; }

private:
    WaitableEvent event_;
};

class GrpEventFlagImpl : public GrpEventFlag {
public:
    GrpEventFlagImpl(bool initiallySet, bool manualReset) : event_(manualReset, initiallySet) {}
    void Set() override { event_.Set(); }
    void Reset() override { event_.Reset(); }
    WaitableEvent& Event() override { return event_; }

private:
    WaitableEvent event_;
};

class EventFlagGroupImpl : public EventFlagGroup {
public:
    GrpEventFlag* CreateFlag(uint8_t initiallySet, uint8_t manualReset) override {
        auto* flag = new GrpEventFlagImpl(initiallySet != 0, manualReset != 0);
        // This holder keeps the flag alive behind the raw pointer returned to the caller, who must
        // not delete it.
        flags_.push_back(RefHolder<GrpEventFlag>(flag));
        return flag;
    }

    int32_t WaitOnMutipuleGrpEventFlag(const std::vector<GrpEventFlag*>& flags, uint8_t waitAll,
                                       uint32_t timeoutMs) override {
        std::vector<WaitableEvent*> events;
        // Order is kept, so an event's index is its flag's index. Given 70 flags, the last six are
        // neither waited on nor checked for null, even with waitAll.
        for (size_t i = 0; i < flags.size() && i < kMaxWaitFlags; ++i) {
            if (!flags[i]) return kWaitFailed;
            events.push_back(&flags[i]->Event());
        }
        return WaitForEvents(events.data(), events.size(), waitAll != 0, timeoutMs);
    }

    int32_t WaitOnGrpEventFlag(GrpEventFlag* flag, uint32_t timeoutMs) override {
        if (!flag) return kWaitFailed;
        return WaitForEvent(&flag->Event(), timeoutMs);
    }

private:
    std::vector<RefHolder<GrpEventFlag>> flags_;
};

}  // namespace

EventFlag* CreateEventFlag(uint8_t initiallySet, uint8_t manualReset) {
    return new EventFlagImpl(initiallySet != 0, manualReset != 0);
}

EventFlagGroup* CreateEventFlagGroup() {
    return new EventFlagGroupImpl;
}

int32_t WaitOnMutipuleEventFlag(std::vector<RefHolder<EventFlag>> flags, uint8_t waitAll,
                                uint32_t timeoutMs) {
    std::vector<WaitableEvent*> events;
    for (size_t i = 0; i < flags.size() && i < kMaxWaitFlags; ++i) {
        if (!flags[i]) return kWaitFailed;
        events.push_back(&flags[i]->Event());
    }
    return WaitForEvents(events.data(), events.size(), waitAll != 0, timeoutMs);
}

int32_t WaitOnEventFlag(EventFlag* flag, uint32_t timeoutMs) {
    if (!flag) return kWaitFailed;
    return WaitForEvent(&flag->Event(), timeoutMs);
}
