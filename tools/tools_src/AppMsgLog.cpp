/*
 * Builds log lines of the form time:level:category message and hands them to WriteLine, which the
 * derived log supplies. It also holds the process-wide log pointer, which is swapped atomically.
 */
#include "tools/tools_src/AppMsgLog.h"

#include <atomic>
#include <cstring>

#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr const char* kLevelNames[] = {"E", "IRep", "W", "WRep", "W4", "I"};
std::atomic<AppMsgLog*> applicationLog{nullptr};

}  // namespace

const char* AppMsgLog::LevelName(int32_t level) {
    return level >= 0 && level <= 5 ? kLevelNames[level] : "?";
}

char* AppMsgLog::PrintfV(int32_t level, const char* category, const char* format, va_list arguments) {
    // Recursive, because a WriteLine may take the same lock again, as the file logger's does.
    std::lock_guard<std::recursive_mutex> guard(lineLock_);
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    // A change in the day of the month puts a date header before the line, at that line's level.
    if (now.wDay != lastDay_) {
        lastDay_ = now.wDay;
        char header[256];
        CopyText(header, DateTimeText(4, &now));
        WriteLine(level, header);
    }
    FormatText(line_, sizeof line_, "%s:%s:%s ", TimeOfDayText(now), LevelName(level),
               category ? category : "");
    const size_t prefix = std::strlen(line_);
    FormatTextV(line_ + prefix, sizeof line_ - prefix, format, arguments);
    // Names and texts from devices, files and peers are in the line: it stays one line, read in order.
    CopyText(line_, LineText(line_).c_str());
    WriteLine(level, line_);
    // Points to the shared buffer, which the next call overwrites.
    return line_;
}

char* AppMsgLog::Printf(int32_t level, const char* category, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char* line = PrintfV(level, category, format, arguments);
    va_end(arguments);
    return line;
}

AppMsgLog* ApplicationMsgLog() {
    return applicationLog.load(std::memory_order_acquire);
}

// Returns the previous log and deletes nothing; its lifetime remains the caller's concern.
AppMsgLog* SetApplicationMsgLog(AppMsgLog* log) {
    return applicationLog.exchange(log, std::memory_order_acq_rel);
}
