#pragma once
// Log sinks: MsgSink takes texts; AppMsgLog builds dated, prefixed lines ("<time of day>:<level>:
// <category> <message>", preceded once a day by a header line with the long date) and hands them
// to WriteLine. ApplicationMsgLog is the process-wide log that run-time trace lines go to; while it
// is not set they are dropped.
//
// Levels: 0 "E", 1 "IRep", 2 "W", 3 "WRep", 4 "W4", 5 "I" (callers use 0 for errors, 5 for
// information). Building and writing a line is serialised per log, so one log may be shared by threads.

#include <cstdarg>
#include <cstdint>
#include <mutex>

class MsgSink {
public:
    virtual ~MsgSink() = default;
    virtual void Write(const char* text) = 0;
};

class AppMsgLog : public MsgSink {
public:
    virtual void WriteLine(int32_t level, const char* text) = 0;

    // Builds one line and writes it; returns the line (valid until the next line of this log).
    char* Printf(int32_t level, const char* category, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    char* PrintfV(int32_t level, const char* category, const char* format, va_list arguments);

    static const char* LevelName(int32_t level);

protected:
    std::recursive_mutex lineLock_;  // also taken by WriteLine implementations

private:
    uint16_t lastDay_ = 0;
    char line_[2048] = {};
};

// The process-wide log (null until something sets it; nothing at start-up does).
AppMsgLog* ApplicationMsgLog();
// Sets it and returns the previous one.
AppMsgLog* SetApplicationMsgLog(AppMsgLog* log);
