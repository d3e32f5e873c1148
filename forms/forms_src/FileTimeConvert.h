#pragma once
// Picker and calendar times to and from the 64-bit FILETIME, on the shared FILETIME conversions.

#include <cstdint>

#include "forms/window/WindowLayer.h"

// False for fields out of range (month 1..12, day of the month, hour < 24, years 1601..30827).
bool PickerTimeToFileTime(const win::SystemTime& time, int64_t* fileTime);
// False for a negative value or one past the year 30827.
bool FileTimeToPickerTime(int64_t fileTime, win::SystemTime* time);
// The local time now.
win::SystemTime LocalTimeNow();
