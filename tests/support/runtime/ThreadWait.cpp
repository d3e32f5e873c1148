#include "tests/support/runtime/ThreadWait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace rttest {

namespace {

// The state letter of the thread, or 0 once it is gone. The command name in parentheses may hold
// spaces and parentheses itself: the state follows the last ')'.
char StateOf(long tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

}  // namespace

long OwnThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

bool WaitUntilAsleep(long tid, uint32_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const char state = StateOf(tid);
        if (state == 'S' || state == 'D') return true;
        if (state == 0 || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace rttest
