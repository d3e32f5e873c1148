#pragma once
// A call that waits on a wire (a device request, a connection) runs on a worker thread, so that the
// window's thread keeps painting and taking input; when the call has returned, its completion runs
// on the window's thread. One call at a time per object.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class BackgroundCall {
public:
    BackgroundCall();
    // Waits for a call still running (its completion is dropped): nothing it uses may go under it.
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // Runs `work` on a worker thread; once it has returned, `done` runs on the window's thread, unless
    // this object is gone by then. False, and nothing runs, while the previous call is not complete.
    bool Start(std::function<void()> work, std::function<void()> done);
    // From Start until the completion has run.
    bool Busy() const { return busy_; }
    // Waits until a call still running has returned and drops its completion: for an owner that goes
    // away while a call may still use what it owns.
    void WaitForReturn();

private:
    // Lives as long as this object: a completion that arrives later finds it expired.
    std::shared_ptr<BackgroundCall*> self_;
    std::thread worker_;
    bool busy_ = false;
};

// Calls of the whole process that were started and whose completion has not begun (or been dropped)
// yet; a test driver waits for none to be left before it looks at what they did.
int32_t BackgroundCallsInFlight();
