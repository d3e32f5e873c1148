#pragma once
// Local calendar time of a FILETIME, and the two time texts the log sinks print, taken from the
// active clock so that tests can move the date. (The general date and time texts of the utility
// functions build on the system clock; these are the log sinks' own.)

#include <cstddef>
#include <cstdint>

struct LocalClockTime {
    int year;
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 = Sunday
    int hour;     // 0..23
    int minute;
    int second;
    int millisecond;
};

// The local time (the process's time zone) of a UTC FILETIME.
LocalClockTime LocalTimeOfFileTime(uint64_t fileTime);
// The local time now on the active clock.
LocalClockTime LocalClockNow();

// "%s %02d:%02d:%06.3f": AM or PM, hour modulo 12, minute, seconds with milliseconds.
char* FormatTimeOfDay(char* out, size_t size, const LocalClockTime& t);
// The long date and time: "Monday, 14-December-2026 01:25:03 PM".
char* FormatLongDateTime(char* out, size_t size, const LocalClockTime& t);
