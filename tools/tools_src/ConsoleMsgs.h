#pragma once
// ConsoleMsgs: a named object that prints coloured, time-stamped lines on the console and posts
// each message as a diagnostic record through its MsgBase. One object is used by one thread at a time.

#include <cstdarg>
#include <cstdint>

#include "tools/tools_src/MsgBase.h"

enum ConsoleLevel : uint32_t {
    kConsoleInfo = 0,
    kConsoleRInfo = 1,
    kConsoleWarning = 2,
    kConsoleRWarning = 3,
    kConsoleError = 4,
    kConsoleDebug = 5,
};

class ConsoleMsgs : public MsgBase {
public:
    explicit ConsoleMsgs(const char* name);
    ~ConsoleMsgs() override = default;

    // Writes the line and a newline on the standard output in the level's colour (when it is a terminal).
    virtual void Write(const char* line, uint32_t level);

    const char* Name() const { return name_; }
    // Builds "<2 prefix chars> <time of day>(<name)> <message>", posts the message, writes the line.
    char* Print(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    char* PrintV(uint32_t level, const char* format, va_list arguments);

private:
    char name_[256];
    char line_[1024];
};

// Prints through the process-wide console object named "App".
void ConsolePrint(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
