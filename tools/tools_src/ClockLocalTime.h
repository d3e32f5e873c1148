#pragma once
// The local time on the active clock, and the two time texts the log sinks print, so that tests
// can move the date and the time of day.

#include <cstddef>

#include "tools/tools_src/FileTime.h"

// The local time now on the active clock.
SYSTEMTIME LocalClockNow();

// "%s %02d:%02d:%06.3f": AM or PM, hour modulo 12, minute, seconds with milliseconds.
char* FormatTimeOfDay(char* out, size_t size, const SYSTEMTIME& t);
// The long date and time: "Monday, 14-December-2026 01:25:03 PM".
char* FormatLongDateTime(char* out, size_t size, const SYSTEMTIME& t);
