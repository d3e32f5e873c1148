#include "tools/tools_src/ClockLocalTime.h"

#include <ctime>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

LocalClockTime LocalTimeOfFileTime(uint64_t fileTime) {
    LocalClockTime result{};
    const int64_t sinceUnix = static_cast<int64_t>(fileTime) - static_cast<int64_t>(kFileTimeUnixEpoch);
    int64_t seconds = sinceUnix / 10000000;
    int64_t rest = sinceUnix % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    const time_t when = static_cast<time_t>(seconds);
    struct tm parts {};
    if (!localtime_r(&when, &parts)) return result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.weekday = parts.tm_wday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.millisecond = static_cast<int>(rest / 10000);
    return result;
}

LocalClockTime LocalClockNow() {
    return LocalTimeOfFileTime(ActiveClock().NowFileTime());
}

char* FormatTimeOfDay(char* out, size_t size, const LocalClockTime& t) {
    return FormatText(out, size, "%s %02d:%02d:%06.3f", t.hour < 12 ? "AM" : "PM", t.hour % 12, t.minute,
                      t.second + t.millisecond / 1000.0);
}

char* FormatLongDateTime(char* out, size_t size, const LocalClockTime& t) {
    static const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    if (t.month < 1 || t.month > 12 || t.weekday < 0 || t.weekday > 6)
        return CopyText(out, size, "**Date Error**");
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return FormatText(out, size, "%s, %d-%s-%04d %02d:%02d:%02d %s", kWeekdays[t.weekday], t.day,
                      kMonths[t.month - 1], t.year, hour12, t.minute, t.second, t.hour < 12 ? "AM" : "PM");
}
