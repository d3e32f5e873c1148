/*
 * Runs a timer thread beside a test. Either the destructor sets finished_ and wakes it, or the
 * time runs out and it dumps the stacks and aborts. The dump signals the other threads one after
 * another, and the signal handler prints the stack of the thread it runs on.
 */
#include "tests/support/runtime/Watchdog.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rttest {

namespace {

void PrintOwnStack(int) {
    char head[64];
    const int n =
        std::snprintf(head, sizeof head, "--- thread %ld ---\n", static_cast<long>(syscall(SYS_gettid)));
    if (n > 0) (void)!write(STDERR_FILENO, head, static_cast<size_t>(n));
    void* frames[64];
    const int count = backtrace(frames, 64);
    // Writes straight to the descriptor without malloc, which could hang if the interrupted thread
    // holds the heap lock.
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

void DumpAllThreadStacks() {
    struct sigaction action {};
    action.sa_handler = PrintOwnStack;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    const long self = syscall(SYS_gettid);
    while (dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        // The entries "." and ".." parse to 0 and are skipped.
        if (tid <= 0 || tid == self) continue;
        syscall(SYS_tgkill, getpid(), tid, SIGUSR2);
        // Delivery is asynchronous: the pause gives this thread time to print before the next one
        // starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    closedir(tasks);
}

Watchdog::Watchdog(uint32_t seconds, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(lock_);
        if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) return;
        std::fprintf(stderr, "Watchdog: %s did not finish within %u s; thread stacks follow.\n",
                     what_.c_str(), seconds);
        DumpAllThreadStacks();
        std::abort();
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so the timer thread cannot miss it between testing the flag and
        // going to sleep.
        finished_ = true;
    }
    done_.notify_all();
    thread_.join();
}

}  // namespace rttest
