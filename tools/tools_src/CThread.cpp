/*
 * Runs a virtual Run() in a loop on its own thread and steers it with a flag and four events.
 * StartThread resets the events, launches ThreadMain and waits for its started signal. EndThread
 * clears the flag, sets the stop event, which also cuts short the pause between passes, and waits
 * for the ended signal before it joins.
 */
#include "tools/tools_src/CThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/ConsoleMsgs.h"

namespace {
constexpr uint32_t kStartWaitMs = 6000;
constexpr uint32_t kEndWaitMs = 5000;
}  // namespace

CThread::CThread() = default;

// Returning 0 ends the loop, so a class that does not override this gets a single pass.
uint32_t CThread::Run() {
    return 0;
}

CThread::~CThread() {
    FinishThread();
}

void CThread::FinishThread() {
    if (!EndThread()) {
        ConsolePrint(kConsoleError, "Thread %u is still running; waiting for it to end before it is freed.",
                     threadId_.load());
    }
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the object is going away under its own thread, which ends next
        return;
    }
    thread_.join();
}

bool CThread::StartThread(const char*, uint32_t, uint32_t periodMs, uint32_t) {
    if (!EndThread()) return false;
    periodMs_.store(periodMs);
    // The events are reset before the thread exists; resetting them later could erase a signal it
    // had already given.
    stopEvent_.Reset();
    startedEvent_.Reset();
    handedOver_.Reset();
    endedEvent_.Reset();
    running_.store(1, std::memory_order_release);
    try {
        thread_ = std::thread(&CThread::ThreadMain, this);
        handedOver_.Set();
    } catch (const std::system_error&) {
        running_.store(0);
        // No thread was made, so the ended signal is given here; otherwise the next EndThread
        // would wait out its full time limit.
        endedEvent_.Set();
        return false;
    }
    return WaitForEvent(&startedEvent_, kStartWaitMs) == 0;
}

bool CThread::EndThread() {
    running_.store(0, std::memory_order_release);
    stopEvent_.Set();
    // Called from the thread itself (a Run that stops its own thread): the loop ends once Run
    // returns; waiting here would only wait for ourselves.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return false;
    if (WaitForEvent(&endedEvent_, kEndWaitMs) != 0) {
        ConsolePrint(kConsoleError, "Thread %u did not stop within %u ms; it is left running.",
                     threadId_.load(), kEndWaitMs);
        return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

void CThread::ThreadMain() {
    WaitForEvent(&handedOver_, kWaitForever);  // thread_ is assigned before the loop may read it
    threadId_.store(static_cast<uint32_t>(syscall(SYS_gettid)));
    startedEvent_.Set();
    const uint32_t periodMs = periodMs_.load();
    // The first pass comes one period after the start, not at once.
    if (periodMs > 0) WaitForEvent(&stopEvent_, periodMs);
    while (running_.load(std::memory_order_acquire) == 1) {
        const uint64_t passStart = ActiveClock().SteadyMs();
        if (Run() == 0) {
            running_.store(0, std::memory_order_release);
            break;
        }
        // With a period of 1000 ms, a pass that took 300 ms is followed by a wait of 700 ms; one
        // that took 1200 ms is followed directly by the next.
        const uint64_t taken = ActiveClock().SteadyMs() - passStart;
        if (periodMs > taken && running_.load(std::memory_order_acquire) == 1) {
            WaitForEvent(&stopEvent_, static_cast<uint32_t>(periodMs - taken));
        }
    }
    endedEvent_.Set();
}
