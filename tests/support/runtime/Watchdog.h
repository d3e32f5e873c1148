#pragma once
// Aborts a concurrency test that hangs: when the time runs out it prints the call stack of every
// thread of the process and aborts, so that a deadlock shows where each thread waits.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace rttest {

class Watchdog {
public:
    Watchdog(uint32_t seconds, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::string what_;
    std::thread thread_;
};

// Writes the call stack of every thread of the process to stderr.
void DumpAllThreadStacks();

}  // namespace rttest
