/*
 * Installs a log and a manager that are its own members, so the destructor puts the previous ones
 * back before those members die.
 */
#include "tools/tools_src/ProgramMessages.h"

ProgramMessages::ProgramMessages(const char* program, FILE* stream)
    : log_(CreateAppFileLogger("log")),
      manager_(program, stream, log_.get()),
      previousLog_(SetApplicationMsgLog(log_.get())),
      previousManager_(SetApplicationMsgMgr(&manager_)) {}

ProgramMessages::~ProgramMessages() {
    SetApplicationMsgMgr(previousManager_);
    SetApplicationMsgLog(previousLog_);
}
