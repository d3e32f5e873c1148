#pragma once
// CThread: a thread object with a periodic run loop, stopped through its stop event.
//
// The loop calls Run() every periodMs (measured from the start of each pass) until Run returns 0
// or the thread is stopped. A Run that blocks waits on StopEvent() together with its own events,
// so that EndThread ends it within 5000 ms. Nothing is ever terminated by force: a thread that
// does not end in time is logged and left running, and the object keeps it (its destructor waits
// for it), so nothing it uses is freed under it. A derived class calls FinishThread() in its own
// destructor, before its members go away.

#include <atomic>
#include <cstdint>
#include <thread>

#include "tools/tools_src/WaitableEvent.h"

class CThread {
public:
    CThread();
    virtual uint32_t Run();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Ends a running thread first, then starts a new one calling Run every periodMs. Only periodMs is
    // used. True once the thread reported that it started (within 6000 ms).
    bool StartThread(const char* name, uint32_t stackSize, uint32_t periodMs, uint32_t flag);
    void StopThread() { EndThread(); }
    // Asks the thread to stop and waits up to 5000 ms. True when no thread runs afterwards.
    bool EndThread();

    bool IsRunning() const { return running_.load(std::memory_order_acquire) != 0; }
    // True while the thread has not ended (also after a stop that timed out).
    bool ThreadAlive() const { return !endedEvent_.IsSet(); }
    uint32_t ThreadId() const { return threadId_.load(); }

protected:
    WaitableEvent& StopEvent() { return stopEvent_; }
    // EndThread; when the thread does not end in time, logs that and waits until it has ended.
    void FinishThread();

private:
    void ThreadMain();

    std::atomic<uint32_t> threadId_{0};
    std::thread thread_;
    std::atomic<uint32_t> periodMs_{0};
    std::atomic<uint32_t> running_{0};
    WaitableEvent stopEvent_{true, false};
    WaitableEvent startedEvent_{true, false};
    WaitableEvent endedEvent_{true, true};
    WaitableEvent handedOver_{true, false};
};
