#include "forms/forms_src/FileTimeConvert.h"

#include <ctime>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Days since 1601-01-01 of a proleptic Gregorian date.
int64_t DaysFrom1601(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 584694;  // 584694: days from 0000-03-01 to 1601-01-01
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool SystemTimeToFileTime(const win::SystemTime& t, int64_t* fileTime) {
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.milliseconds > 999)
        return false;
    int64_t days = DaysFrom1601(t.year, t.month, t.day);
    int64_t seconds = t.hour * 3600 + t.minute * 60 + t.second;
    *fileTime = days * kTicksPerDay + seconds * kTicksPerSecond + t.milliseconds * 10000;
    return true;
}

bool FileTimeToSystemTime(int64_t fileTime, win::SystemTime* t) {
    if (fileTime < 0 || fileTime >= 0x7FFFFFFFFFFFFFFF) return false;
    int64_t days = fileTime / kTicksPerDay;
    int64_t rest = fileTime % kTicksPerDay;
    // Civil date from days since 0000-03-01.
    int64_t z = days + 584694;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp + (mp < 10 ? 3 : -9);
    int64_t y = yoe + era * 400 + (m <= 2);
    if (y > 30827) return false;
    t->year = static_cast<uint16_t>(y);
    t->month = static_cast<uint16_t>(m);
    t->day = static_cast<uint16_t>(d);
    t->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    t->hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
    t->minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond) % 60);
    t->second = static_cast<uint16_t>(rest / kTicksPerSecond % 60);
    t->milliseconds = static_cast<uint16_t>(rest / 10000 % 1000);
    return true;
}

win::SystemTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    win::SystemTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return t;
}
