#pragma once
// What a program installs at start-up so that the failures its parts post are seen: its daily log
// file (also the process-wide log) and a message manager that writes warnings and errors to that
// log and, when given, to a stream such as standard error. The previous ones come back at the end.

#include <cstdio>
#include <memory>

#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/SinkMsgMgr.h"

class ProgramMessages {
public:
    // `program` starts each line on the stream; `stream` may be null (a program without a console).
    ProgramMessages(const char* program, FILE* stream);
    ~ProgramMessages();
    ProgramMessages(const ProgramMessages&) = delete;
    ProgramMessages& operator=(const ProgramMessages&) = delete;

    // The daily log ("<program>_log_<yyyymmdd>_<n>.txt" under LOGS/); null only when memory ran out.
    AppFileLogger* Log() { return log_.get(); }

private:
    std::unique_ptr<AppFileLogger> log_;
    SinkMsgMgr manager_;
    AppMsgLog* previousLog_;
    ApplicationMsgMgr* previousManager_;
};
