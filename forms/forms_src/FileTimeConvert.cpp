/*
 * Converts between the window layer's time structure and signed 64-bit FILETIMEs through the
 * shared conversions, leaving the output untouched on failure.
 */
#include "forms/forms_src/FileTimeConvert.h"

#include "tools/tools_src/FileTime.h"

namespace {

SYSTEMTIME ToShared(const win::SystemTime& t) {
    // Values go by position, and SYSTEMTIME has the weekday before the day of the month.
    return SYSTEMTIME{t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
}

win::SystemTime FromShared(const SYSTEMTIME& t) {
    return win::SystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                           t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

}  // namespace

bool PickerTimeToFileTime(const win::SystemTime& time, int64_t* fileTime) {
    SYSTEMTIME shared = ToShared(time);
    uint64_t value = 0;
    // A value above INT64_MAX would turn negative in the cast.
    if (!SystemTimeToFileTime(&shared, &value) || value > static_cast<uint64_t>(INT64_MAX)) return false;
    *fileTime = static_cast<int64_t>(value);
    return true;
}

bool FileTimeToPickerTime(int64_t fileTime, win::SystemTime* time) {
    SYSTEMTIME shared;
    // The sign is tested before the cast, which would turn -1 into the largest unsigned value.
    if (fileTime < 0 || !FileTimeToSystemTime(static_cast<uint64_t>(fileTime), &shared) ||
        shared.wYear > 30827)
        return false;
    *time = FromShared(shared);
    return true;
}

win::SystemTime LocalTimeNow() {
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    return FromShared(now);
}
