#include "tools/tools_src/ClockLocalTime.h"

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

SYSTEMTIME LocalClockNow() {
    SYSTEMTIME local;
    FileTimeToSystemTime(UtcFileTimeToLocal(ActiveClock().NowFileTime()), &local);
    return local;
}

char* FormatTimeOfDay(char* out, size_t size, const SYSTEMTIME& t) {
    FormatText(out, size, "%s %02d:%02d:%06.3f", t.wHour < 12 ? "AM" : "PM", t.wHour % 12, t.wMinute,
               t.wSecond + t.wMilliseconds / 1000.0);
    return out;
}

char* FormatLongDateTime(char* out, size_t size, const SYSTEMTIME& t) {
    static const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDayOfWeek > 6) return CopyText(out, size, "**Date Error**");
    const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    FormatText(out, size, "%s, %d-%s-%04d %02d:%02d:%02d %s", kWeekdays[t.wDayOfWeek], t.wDay,
               kMonths[t.wMonth - 1], t.wYear, hour12, t.wMinute, t.wSecond, t.wHour < 12 ? "AM" : "PM");
    return out;
}
