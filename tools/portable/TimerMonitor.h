#pragma once
// The monitor thread behind the qd timers. One process-wide instance serves the timers and lives
// until the process ends; tests make their own instances, which stop their thread when destroyed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/portable/qdEventFlagGroup.h"
#include "tools/portable/qdThread.h"
#include "tools/portable/qdTimer.h"

class TimerMonitor : public qdThreadParent {
public:
    TimerMonitor();
    ~TimerMonitor() override;
    TimerMonitor(const TimerMonitor&) = delete;
    TimerMonitor& operator=(const TimerMonitor&) = delete;

    // The process-wide monitor, made on first use.
    static TimerMonitor* Process();

    // Arms the timer (restarting it when it is armed or expired).
    void StartTimer(qdTimer* timer, qdTimerCB* callback, uint32_t intervalMs);
    // Removes the timer's record, so no new call of its callback begins. With `waitForRunningCall`
    // it also waits until a call that began has returned (never on the monitor thread itself).
    void CancelTimer(qdTimer* timer, bool waitForRunningCall);

    bool ThreadStep() override;
    // Number of records (armed or expired) held for tests.
    size_t RecordCount();

private:
    struct Record {
        qdTimer* timer;
        uint32_t intervalMs;
        qdTimerCB* callback;
        uint64_t startUs;
        bool fired;
        uint64_t generation;
    };

    std::mutex lock_;
    std::condition_variable dispatchDone_;
    std::vector<Record> records_;
    uint64_t nextGeneration_ = 1;
    qdTimer* dispatching_ = nullptr;  // the timer whose callback runs now
    std::thread::id monitorThread_;
    std::unique_ptr<qdEventFlagGroup> flags_;
    qdGrpEventFlag* changed_ = nullptr;
    qdGrpEventFlag* stop_ = nullptr;
    uint32_t waitMs_ = 100000;
    std::unique_ptr<qdThread> thread_;
};
