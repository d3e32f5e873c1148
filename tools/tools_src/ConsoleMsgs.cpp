/*
 * Puts a level, time and name prefix before a message, posts the message as a diagnostic record
 * and prints the whole line. PrintV does this work in the object's own line_ buffer, and Print and
 * ConsolePrint forward to it. The returned pointer is that buffer, so the next print on the same
 * object overwrites it.
 */
#include "tools/tools_src/ConsoleMsgs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

struct LevelInfo {
    const char* name;
    uint32_t category;
    const char* colour;  // ANSI escape for the console colour of the level
};

// Indexed by ConsoleLevel, so the order must match the enum. Debug has its own colour but posts
// under the information category.
constexpr LevelInfo kLevels[] = {
    {"Info", kMsgInfo, "\033[92m"},       {"rInfo", kMsgInfoReport, "\033[92m"},
    {"Warning", kMsgWarning, "\033[93m"}, {"rWarning", kMsgWarningReport, "\033[93m"},
    {"Error", kMsgError, "\033[91m"},     {"Debug", kMsgInfo, "\033[95m"},
};

// Values above kConsoleDebug are treated as Debug, which keeps the index inside the table.
const LevelInfo& Level(uint32_t level) {
    return kLevels[level <= kConsoleDebug ? level : kConsoleDebug];
}

}  // namespace

ConsoleMsgs::ConsoleMsgs(const char* name) : MsgBase(name) {
    CopyText(name_, name);
    line_[0] = 0;
}

void ConsoleMsgs::Write(const char* line, uint32_t level) {
    static const bool colour = isatty(STDOUT_FILENO) == 1;
    if (colour) {
        std::printf("%s%s\033[0m\n", Level(level).colour, line);
    } else {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

char* ConsoleMsgs::PrintV(uint32_t level, const char* format, va_list arguments) {
    const char* levelName = Level(level).name;
    char first = ' ';
    char second = levelName[0];
    // The report levels keep their r: rWarning starts the line with "rW", plain Warning with a
    // space and "W".
    if (level == kConsoleRInfo || level == kConsoleRWarning) {
        first = 'r';
        second = levelName[1];
    }
    FormatText(line_, sizeof line_, "%c%c %s(%s) ", first, second, TimeOfDayText(), name_);
    const size_t prefix = std::strlen(line_);
    FormatTextV(line_ + prefix, sizeof line_ - prefix, format, arguments);
    CopyText(line_, LineText(line_).c_str());
    // The record carries the message without the prefix. It goes through "%s" so that percent
    // signs in it are not taken as formats again.
    PostMsg(Level(level).category, "%s", line_ + prefix);
    Write(line_, level);
    return line_;
}

char* ConsoleMsgs::Print(uint32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char* line = PrintV(level, format, arguments);
    va_end(arguments);
    return line;
}

void ConsolePrint(uint32_t level, const char* format, ...) {
    static ConsoleMsgs* app = new ConsoleMsgs("App");  // never freed
    // The shared object builds its line in one buffer, so callers on several threads take turns.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    va_list arguments;
    va_start(arguments, format);
    app->PrintV(level, format, arguments);
    va_end(arguments);
}
