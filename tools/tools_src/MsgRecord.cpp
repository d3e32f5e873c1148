/*
 * Fills message records and holds the process-wide pointer to the manager that receives them. The
 * pointer starts at a do-nothing manager, and swapping it is a single atomic step, so threads can
 * post while it changes.
 */
#include "tools/tools_src/MsgRecord.h"

#include <atomic>
#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// A null text zeroes the whole field, so no earlier contents remain.
void CopyField(char* field, size_t size, const char* text) {
    if (!text) {
        std::memset(field, 0, size);
        return;
    }
    CopyText(field, size, text);
}

ApplicationMsgMgr* StartupManager() {
    static ApplicationMsgMgrDoNothing* manager = new ApplicationMsgMgrDoNothing;  // never freed
    return manager;
}

std::atomic<ApplicationMsgMgr*> currentManager{StartupManager()};

}  // namespace

// Sets only these three fields; the text fields keep what they held.
void MsgRecord::MakeEmpty() {
    magic = kMsgRecordMagic;
    type = 0;
    time = 0;
}

void MsgRecord::Make(uint32_t category, const char* groupName, const char* sourceName,
                     const char* messageText) {
    magic = kMsgRecordMagic;
    type = category;
    time = ActiveClock().NowFileTime();
    CopyField(group, sizeof group, groupName);
    CopyField(source, sizeof source, sourceName);
    CopyField(text, sizeof text, messageText);
}

ApplicationMsgMgr* CurrentApplicationMsgMgr() {
    // Acquire pairs with the release in the exchange, so a thread that sees a new manager also
    // sees it fully built.
    return currentManager.load(std::memory_order_acquire);
}

ApplicationMsgMgr* SetApplicationMsgMgr(ApplicationMsgMgr* manager) {
    // Returns the previous manager, so the caller can put it back later.
    return currentManager.exchange(manager, std::memory_order_acq_rel);
}
