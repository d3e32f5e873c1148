#pragma once
// The fields of a device clock reading that the clock tests compare: year (two digits), month, day,
// day of the week, hour and minute.

#include <vector>

#include "tools/tools_src/FileTime.h"

inline std::vector<int> DeviceClockFields(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute};
}
