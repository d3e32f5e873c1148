#pragma once
// FILETIME and SYSTEMTIME: the time values carried in records, frames and logs.
//
// A FILETIME counts 100-ns units since 1 January 1601 (UTC unless said otherwise); most code
// handles it as a plain u64. A SYSTEMTIME is the same instant broken into calendar fields.
// Local times follow the machine's time-zone settings.

#include <cstdint>

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;        // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// 100-ns units per second, and the FILETIME of 1 January 1970 00:00 UTC.
inline constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

inline uint64_t FileTimeToU64(const FILETIME& t) {
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
inline FILETIME FileTimeFromU64(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Calendar conversions (no time zone involved). SystemTimeToFileTime refuses fields out of range
// (years 1601..30827) and returns false; FileTimeToSystemTime also fills the day of the week.
bool FileTimeToSystemTime(uint64_t t, SYSTEMTIME* out);
bool SystemTimeToFileTime(const SYSTEMTIME* t, uint64_t* out);

// Time-zone conversions with the machine's settings (daylight saving included).
uint64_t UtcFileTimeToLocal(uint64_t utc);
uint64_t LocalFileTimeToUtc(uint64_t local);

// Milliseconds since 1970 (negative before) to and from FILETIME; instants before 1601 give 0.
uint64_t FileTimeFromUnixMs(int64_t unixMs);
int64_t UnixMsFromFileTime(uint64_t t);

// "Now" is read from the active clock (Clock.h), so tests can move the date and the time of day.
uint64_t NowFileTimeUtc();
// UTC now converted to local.
uint64_t NowFileTimeLocal();
inline uint64_t ZeroFileTime() {
    return 0;
}
void GetLocalTimeNow(SYSTEMTIME* out);
// The local time now, as the UTC clock converted to the local zone.
void LocalTimeFromUtcNow(SYSTEMTIME* out);

// (to - from) as a signed count of 100-ns units, in seconds.
inline double FileTimeDiffSeconds(uint64_t from, uint64_t to) {
    return static_cast<double>(static_cast<int64_t>(to - from)) /
           static_cast<double>(kFileTimeUnitsPerSecond);
}
// t + seconds; the product is cut to whole 100-ns units.
inline uint64_t AddSecondsToFileTime(uint64_t t, double seconds) {
    // Held inside 64 bits (about 29000 years either way) so that the conversion is always defined.
    double units = seconds * static_cast<double>(kFileTimeUnitsPerSecond);
    if (!(units > -9.2e18)) units = units != units ? 0 : -9.2e18;
    if (units > 9.2e18) units = 9.2e18;
    return t + static_cast<uint64_t>(static_cast<int64_t>(units));
}
inline bool FileTimeEqual(uint64_t a, uint64_t b) {
    return a == b;
}
inline bool FileTimeNotAfter(uint64_t a, uint64_t b) {
    return a <= b;
}
inline bool FileTimeAfter(uint64_t a, uint64_t b) {
    return a > b;
}
