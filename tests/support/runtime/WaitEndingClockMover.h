#pragma once
// Moves a WaitersClock only to end a wait a thread is asleep in, for tests where several ports,
// requesters and a controller's own threads share one clock. A thread of its own looks at the waits in
// progress and moves the clock to the earliest deadline among them, so that no wait ever ends before
// its deadline and the clock never moves while nothing waits on it.
//
// A port's scanner pause between cycles (its thread tagged by a RecordingPortMaker) ends at once:
// nothing of the port runs until it is over. So does any wait of a thread the test names as one that
// only ever waits out a period of its own (a recorder's beat, an internal device's pause between
// steps). Any other wait ends only once its length has passed in real time as well: the serial lines
// answer in real time, so a reply beats its time-out as on a real line, and a device that does not
// answer is timed out as on one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/CommRTDev.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/ThreadWait.h"
#include "tests/support/runtime/WaitersClock.h"

namespace porttest {

// The deadline to move the clock to now, if any: the earliest of the timed waits in progress, once no
// wait is due and the thread of that wait is asleep. The waits of a thread `pausing` names end at once.
inline bool NextWaitEndingMove(WaitersClock& clock, const std::function<bool(long)>& pausing,
                               uint64_t* deadlineMs) {
    if (clock.WaitsDue() > 0) return false;
    const std::vector<WaitersClock::Wait> waits = clock.Waits();
    const WaitersClock::Wait* earliest = nullptr;
    for (const WaitersClock::Wait& wait : waits)
        if (wait.deadlineMs != UINT64_MAX && (!earliest || wait.deadlineMs < earliest->deadlineMs))
            earliest = &wait;
    if (!earliest) return false;
    // The owner of a tagged thread is its port, alive while the port's own thread waits.
    const auto* port = static_cast<const CommRTDev*>(earliest->owner);
    const bool scannerPause = port && IsScannerPause(*earliest) && earliest->epoch == port->CompletedCycles();
    const bool pause = scannerPause || (pausing && pausing(earliest->thread));
    if (!pause &&
        std::chrono::steady_clock::now() < earliest->begun + std::chrono::milliseconds(earliest->timeoutMs))
        return false;
    if (!rttest::WaitUntilAsleep(earliest->thread, 0)) return false;
    *deadlineMs = earliest->deadlineMs;
    return true;
}

// Moves `clock` as NextWaitEndingMove says from construction until Stop.
class WaitEndingClockMover {
public:
    explicit WaitEndingClockMover(WaitersClock& clock, std::function<bool(long)> pausing = nullptr)
        : pausing_(std::move(pausing)), thread_([this, &clock] {
              while (!stop_) {
                  uint64_t deadlineMs = 0;
                  if (NextWaitEndingMove(clock, pausing_, &deadlineMs)) {
                      // A wait begun as the clock moved may hold a deadline a moment short of the one
                      // noted for it: the clock then creeps on until that wait is due.
                      const uint64_t now = clock.SteadyMs();
                      clock.Advance(deadlineMs > now ? deadlineMs - now : 1);
                      ++moves_;
                  } else {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
              }
          }) {}
    ~WaitEndingClockMover() { Stop(); }
    WaitEndingClockMover(const WaitEndingClockMover&) = delete;
    WaitEndingClockMover& operator=(const WaitEndingClockMover&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // How often the clock was moved.
    int64_t Moves() const { return moves_.load(); }

private:
    const std::function<bool(long)> pausing_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> moves_{0};
    std::thread thread_;
};

}  // namespace porttest
