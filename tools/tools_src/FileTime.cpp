/*
 * Converts a count of 100-ns units since 1601 to and from calendar fields, Unix milliseconds and
 * local time. Calendar work goes through day numbers relative to 1970, and zone shifts look up the
 * offset at a Unix second. Counts above INT64_MAX are no valid time here: they are refused, passed
 * through or capped, depending on the function. The current time starts at the active clock and
 * passes through the zone shift before it is split into fields.
 */
#include "tools/tools_src/FileTime.h"

#include <cstdint>
#include <ctime>

#include "tools/tools_src/Clock.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;
constexpr int64_t kUnitsPerDay = 864000000000;
// Days from 1 January 1601 to 1 January 1970.
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years run from March, so a leap day comes last and January and February belong to the year
    // before. 1 January 1970 becomes year 1969, era 4, day 306 of its year and day 135080 of its
    // era; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// `m` must be 1..12, as it indexes the table; SystemTimeToFileTime tests the month before it calls
// this.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The offset of local time from UTC, in seconds, at the given UTC second since 1970.
int64_t LocalOffsetAt(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

}  // namespace

bool FileTimeToSystemTime(uint64_t t, SYSTEMTIME* out) {
    if (!out || t > 0x7FFFFFFFFFFFFFFFull) return false;
    const auto units = static_cast<int64_t>(t);
    const int64_t days = units / kUnitsPerDay;
    int64_t rest = units % kUnitsPerDay;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
    // INT64_MAX units reach into the year 30828, which SystemTimeToFileTime would not take back.
    // `out` is still untouched here.
    if (year > 30827) return false;
    out->wYear = static_cast<uint16_t>(year);
    out->wMonth = static_cast<uint16_t>(month);
    out->wDay = static_cast<uint16_t>(day);
    // 1 January 1601 was a Monday.
    out->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    out->wHour = static_cast<uint16_t>(rest / (3600 * kFileTimeUnitsPerSecond));
    rest %= 3600 * kFileTimeUnitsPerSecond;
    out->wMinute = static_cast<uint16_t>(rest / (60 * kFileTimeUnitsPerSecond));
    rest %= 60 * kFileTimeUnitsPerSecond;
    out->wSecond = static_cast<uint16_t>(rest / kFileTimeUnitsPerSecond);
    rest %= kFileTimeUnitsPerSecond;
    // Units below a millisecond are dropped, so a round trip through SYSTEMTIME can lose up to
    // 9999 of them.
    out->wMilliseconds = static_cast<uint16_t>(rest / kUnitsPerMs);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME* t, uint64_t* out) {
    if (!t || !out) return false;
    // wDayOfWeek is neither checked nor used; the date alone decides.
    if (t->wYear < 1601 || t->wYear > 30827 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > DaysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59 ||
        t->wMilliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(t->wYear, t->wMonth, t->wDay) + kDaysFrom1601To1970;
    const int64_t seconds = days * 86400 + t->wHour * 3600 + t->wMinute * 60 + t->wSecond;
    *out =
        static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond + uint64_t{t->wMilliseconds} * kUnitsPerMs;
    return true;
}

uint64_t UtcFileTimeToLocal(uint64_t utc) {
    if (utc > static_cast<uint64_t>(INT64_MAX))
        return utc;  // no calendar time: left for the caller to refuse
    const int64_t unixSeconds = UnixMsFromFileTime(utc) / 1000;
    const int64_t shifted =
        static_cast<int64_t>(utc) + LocalOffsetAt(unixSeconds) * int64_t{kFileTimeUnitsPerSecond};
    // A zone west of UTC would take the first hours of 1601 below zero, which would wrap to a huge
    // unsigned value.
    return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

uint64_t LocalFileTimeToUtc(uint64_t local) {
    if (local > static_cast<uint64_t>(INT64_MAX)) return local;
    // The offset that applies is the one at the UTC instant; one correction step settles it
    // except inside the hour a clock change skips or repeats.
    const int64_t localSeconds = UnixMsFromFileTime(local) / 1000;
    // The first lookup treats local time as UTC, the second uses the corrected instant. If clocks
    // go from +2 to +1 at 01:00 UTC, local 01:30 first finds +1, then looks at 00:30 UTC and finds
    // +2, giving 23:30 UTC.
    int64_t offset = LocalOffsetAt(localSeconds);
    offset = LocalOffsetAt(localSeconds - offset);
    const int64_t shifted = static_cast<int64_t>(local) - offset * int64_t{kFileTimeUnitsPerSecond};
    return shifted < 0 ? 0 : static_cast<uint64_t>(shifted);
}

uint64_t FileTimeFromUnixMs(int64_t unixMs) {
    constexpr int64_t kEpochMs = static_cast<int64_t>(kFileTimeUnixEpoch) / kUnitsPerMs;
    constexpr int64_t kMaxMs = INT64_MAX / kUnitsPerMs - kEpochMs;
    // Both limits are tested before the addition, so neither the sum nor the product can overflow.
    if (unixMs <= -kEpochMs) return 0;
    if (unixMs > kMaxMs) unixMs = kMaxMs;
    return static_cast<uint64_t>((unixMs + kEpochMs) * kUnitsPerMs);
}

int64_t UnixMsFromFileTime(uint64_t t) {
    if (t > static_cast<uint64_t>(INT64_MAX)) t = static_cast<uint64_t>(INT64_MAX);
    // Division cuts toward zero, so an instant less than a millisecond before 1970 gives 0, not
    // -1.
    return (static_cast<int64_t>(t) - static_cast<int64_t>(kFileTimeUnixEpoch)) / kUnitsPerMs;
}

uint64_t NowFileTimeUtc() {
    return ActiveClock().NowFileTime();
}

uint64_t NowFileTimeLocal() {
    return UtcFileTimeToLocal(NowFileTimeUtc());
}

void GetLocalTimeNow(SYSTEMTIME* out) {
    // One clock reading supplies all fields, so a date and a time from either side of midnight
    // cannot mix.
    FileTimeToSystemTime(NowFileTimeLocal(), out);
}

void LocalTimeFromUtcNow(SYSTEMTIME* out) {
    GetLocalTimeNow(out);
}
