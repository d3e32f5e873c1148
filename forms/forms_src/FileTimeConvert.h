#pragma once
// FILETIME (100-ns units since 1601-01-01) to and from calendar fields, with no time zone applied.

#include <cstdint>

#include "forms/window/WindowLayer.h"

// False for fields out of range (month 1..12, day of the month, hour < 24, ...).
bool SystemTimeToFileTime(const win::SystemTime& time, int64_t* fileTime);
// False for a negative value or one past the year 30827.
bool FileTimeToSystemTime(int64_t fileTime, win::SystemTime* time);
// The local time now.
win::SystemTime LocalTimeNow();
