#pragma once
// Short busy waits for the few places where a waiting thread must run again at an exact moment (the
// pause before a device request, the silence that ends a reply) or within microseconds of a partner
// thread. A thread that sleeps on an idle CPU wakes late: on a virtual machine often 100 us and more
// after its time. These waits sleep to a little before their moment and spin the rest.

#include <cstdint>

// How much earlier than its moment an exact wait stops sleeping and starts to spin.
constexpr int64_t kSpinTailNs = 200000;

// Spinning only helps when another CPU can run the rest of the process meanwhile.
bool SpinningHelps();

// A pause in a spin loop that lets the CPU's other hardware thread run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The steady clock in nanoseconds (CLOCK_MONOTONIC).
int64_t SteadyNowNs();

// Sleeps `ms` on the active clock; on the system clock it wakes kSpinTailNs early and spins to the
// moment, so the pause ends on time however long the CPU takes to wake.
void SleepMsOnTime(uint32_t ms);
