#pragma once
// A self-pipe that wakes the simulator's poll loop, and a sleep that such a wake cuts short.

#include <atomic>

namespace fieldsim {

class SimWake {
public:
    SimWake();
    ~SimWake();
    SimWake(const SimWake&) = delete;
    SimWake& operator=(const SimWake&) = delete;

    bool Ok() const { return fds_[0] >= 0; }
    int ReadFd() const { return fds_[0]; }
    void Wake();
    void Drain();
    // Sleeps `ms` milliseconds unless stopping; false when the loop is stopping.
    bool Sleep(int ms);
    void RequestStop();
    // Waits until LetGo() has been called since the last such wait (or the loop stops); false when
    // stopping. A test holds a reply with it until the moment it has chosen.
    bool WaitForLetGo();
    void LetGo();
    bool Stopping() const { return stop_.load(); }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> letGo_{false};
};

}  // namespace fieldsim
