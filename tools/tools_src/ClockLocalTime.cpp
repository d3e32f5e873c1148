/*
 * Shifts the active clock's UTC time to local, then splits it.
 */
#include "tools/tools_src/ClockLocalTime.h"

#include "tools/tools_src/Clock.h"

SYSTEMTIME LocalClockNow() {
    SYSTEMTIME local;
    FileTimeToSystemTime(UtcFileTimeToLocal(ActiveClock().NowFileTime()), &local);
    return local;
}
