/*
 * Keeps event flags in a fixed array of slots and waits on them through their underlying events.
 * CreateFlag fills the first empty slot, and the group holds the reference, so the pointer it
 * returns is borrowed and ends with DeleteFlag or the group. WaitAny and WaitAll share one helper
 * that turns the flags into an array of events. The slots have no lock, so creating and deleting
 * must not overlap.
 */
#include "tools/portable/qdEventFlagGroup.h"

#include <vector>

#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/TextBasics.h"

namespace {

class qdGrpEventFlagImpl : public qdGrpEventFlag {
public:
    // The event takes manualReset first, the reverse of the order here; both are bools, so a swap
    // would compile unnoticed.
    qdGrpEventFlagImpl(const char* groupName, int32_t index, bool initiallySet, bool manualReset)
        : index_(index), event_(manualReset, initiallySet) {
        FormatText(name_, sizeof name_, "%s:%02d", groupName, index);
    }
    const char* Name() override { return name_; }
    void Set() override { event_.Set(); }
    void Reset() override { event_.Reset(); }
    WaitableEvent& Event() override { return event_; }
    int32_t Index() const { return index_; }

private:
    int32_t index_;
    WaitableEvent event_;
    char name_[32];
};

const char* GroupConsoleName(const char* name, char (&out)[64]) {
    char cut[32];
    // Cutting the name to 31 characters leaves room for the suffix: 31 + 4 fits in 64.
    CopyText(cut, name);
    FormatText(out, sizeof out, "%s:EFG", cut);
    return out;
}

class qdEventFlagGroupImpl : public qdEventFlagGroup, public ConsoleMsgs {
public:
    qdEventFlagGroupImpl(const char* name, const char* consoleName) : ConsoleMsgs(consoleName) {
        CopyText(name_, name);
    }

    qdGrpEventFlag* CreateFlag(uint8_t initiallySet, uint8_t manualReset) override {
        for (int32_t i = 0; i < kqdMaxGroupFlags; ++i) {
            // A freed slot is used again: with 0 and 2 taken, the next flag gets slot 1 and a name
            // ending in ":01".
            if (slots_[i]) continue;
            auto* flag = new qdGrpEventFlagImpl(name_, i, initiallySet != 0, manualReset != 0);
            slots_[i] = RefHolder<qdGrpEventFlag>(flag);
            return flag;
        }
        Print(kConsoleWarning, "No More Event Flags Group");
        return nullptr;
    }

    void DeleteFlag(qdGrpEventFlag* flag) override {
        for (RefHolder<qdGrpEventFlag>& slot : slots_) {
            // Without the null test, a null flag would match the empty slots.
            if (flag && slot.Get() == flag) slot.Release();
        }
    }

    int32_t WaitOne(qdGrpEventFlag* flag, uint32_t timeoutMs) override {
        if (!flag) return -1;
        return WaitForEvent(&flag->Event(), timeoutMs) == 0 ? 0 : -1;
    }

    uint32_t WaitAny(qdGrpEventFlag** flags, int32_t count, uint32_t timeoutMs) override {
        return Wait(flags, count, false, timeoutMs);
    }
    uint32_t WaitAll(qdGrpEventFlag** flags, int32_t count, uint32_t timeoutMs) override {
        return Wait(flags, count, true, timeoutMs);
    }
    const char* Name() override { return name_; }

private:
    static uint32_t Wait(qdGrpEventFlag** flags, int32_t count, bool all, uint32_t timeoutMs) {
        if (!flags || count < 1) return kqdWaitFailed;
        // Keeps the loop inside events; flags past the 24th are ignored, not reported.
        if (count > kqdMaxGroupFlags) count = kqdMaxGroupFlags;
        WaitableEvent* events[kqdMaxGroupFlags];
        for (int32_t i = 0; i < count; ++i) {
            // One null among the counted flags fails the whole call before any waiting.
            if (!flags[i]) return kqdWaitFailed;
            events[i] = &flags[i]->Event();
        }
        const int32_t result = WaitForEvents(events, static_cast<size_t>(count), all, timeoutMs);
        return result < 0 ? kqdWaitFailed : static_cast<uint32_t>(result);
    }

    char name_[64];
    RefHolder<qdGrpEventFlag> slots_[kqdMaxGroupFlags];
};

}  // namespace

qdEventFlagGroup* CreateqdEventFlagGroup(const char* name) {
    char consoleName[64];
    const char* groupName = name ? name : "";
    return new qdEventFlagGroupImpl(groupName, GroupConsoleName(groupName, consoleName));
}
