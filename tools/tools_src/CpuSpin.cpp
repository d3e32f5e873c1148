/*
 * Makes pauses end on time by sleeping through most of them and spinning through the rest. A
 * replaced clock, a single usable CPU or a pause no longer than the spin tail gets the clock's
 * ordinary sleep instead.
 */
#include "tools/tools_src/CpuSpin.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include "tools/tools_src/Clock.h"

bool SpinningHelps() {
    static const bool several = [] {
        cpu_set_t cpus;
        return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
    return several;
}

int64_t SteadyNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepMsOnTime(uint32_t ms) {
    Clock& clock = ActiveClock();
    const int64_t wholeNs = int64_t{ms} * 1000000;
    if (&clock != &SystemClock() || !SpinningHelps() || wholeNs <= kSpinTailNs) {
        clock.SleepMs(ms);
        return;
    }
    // Fixed before sleeping, so a late wake shortens the spin: a 5 ms pause sleeps 4.8 ms and
    // spins for what remains.
    const int64_t until = SteadyNowNs() + wholeNs;
    // A relative sleep: tools that shift the wall clock for a program (libfaketime) shift absolute
    // moments on the steady clock too.
    const int64_t sleepNs = wholeNs - kSpinTailNs;
    timespec left{static_cast<time_t>(sleepNs / 1000000000), static_cast<long>(sleepNs % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
    while (SteadyNowNs() < until) CpuRelax();
}
