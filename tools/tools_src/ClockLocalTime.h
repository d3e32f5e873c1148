#pragma once
// The local time now on the active clock, for the log sinks' time stamps and file dates, so that
// tests can move the date and the time of day.

#include "tools/tools_src/FileTime.h"

SYSTEMTIME LocalClockNow();
