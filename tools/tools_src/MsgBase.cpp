/*
 * Builds an object's source name once and uses it in each record the object posts. Lifecycle
 * records are written into the member record, while other posts work on a copy of it that brings
 * the name along. In both cases the current manager is looked up at the time of posting and asked
 * whether it wants the category.
 */
#include "tools/tools_src/MsgBase.h"

#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

MsgBase::MsgBase(const char* name, uint32_t number) {
    std::memset(&record_, 0, sizeof record_);
    record_.MakeEmpty();
    CopyText(record_.source, name);
    if (number != kNoMsgNumber) {
        char withNumber[64];
        // Formatted into a separate buffer because the source field is itself an input here.
        FormatText(withNumber, sizeof withNumber, "%s%d", record_.source, static_cast<int>(number));
        CopyText(record_.source, withNumber);
    }
    // Comes last, since the record needs the finished source name.
    PostLifecycle(kMsgCreated);
}

MsgBase::~MsgBase() {
    // A base destructor runs after those of derived classes, so their parts are already gone when
    // this is posted.
    PostLifecycle(kMsgDestroyed);
}

void MsgBase::PostLifecycle(uint32_t category) {
    record_.type = category;
    // The object's address is the text, which lets a destroyed record be matched with its created
    // one.
    FormatText(record_.text, sizeof record_.text, "(%llx)",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    ApplicationMsgMgr* manager = CurrentApplicationMsgMgr();
    if (manager && manager->IsEnabled(category, record_.source)) {
        record_.time = ActiveClock().NowFileTime();
        manager->Post(&record_);
    }
}

int MsgBase::PostMsgV(uint32_t category, const char* format, va_list arguments) {
    ApplicationMsgMgr* manager = CurrentApplicationMsgMgr();
    // Asked before formatting, so an unwanted message costs no formatting or copy.
    if (!manager || !manager->IsEnabled(category, record_.source)) return 1;
    // A record of its own: threads of one object may post at the same time.
    MsgRecord record = record_;
    FormatTextV(record.text, sizeof record.text, format, arguments);
    record.type = category;
    record.time = ActiveClock().NowFileTime();
    manager->Post(&record);
    return 1;
}

int MsgBase::PostMsg(uint32_t category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PostMsgV(category, format, arguments);
    va_end(arguments);
    return 1;
}

int MsgBase::PostRInfo(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PostMsgV(kMsgInfoReport, format, arguments);
    va_end(arguments);
    return 1;
}
