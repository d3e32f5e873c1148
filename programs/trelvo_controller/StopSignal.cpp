/*
 * Raising stores an atomic flag and then adds to an eventfd. A wait tests the flag before each
 * poll, and the descriptor only cuts the sleep short. The flag is never cleared, so a raise is
 * final and later waits return false at once.
 */
#include "programs/trelvo_controller/StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

StopSignal::StopSignal() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void StopSignal::Raise() {
    const int savedErrno = errno;  // a handler must leave errno as it found it
    // Stored before the write, so that a waiter woken by the descriptor finds the flag already
    // set.
    raised_.store(true);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
    errno = savedErrno;
}

bool StopSignal::WaitUnlessRaised(int32_t ms) const {
    using std::chrono::steady_clock;
    const steady_clock::time_point end = steady_clock::now() + std::chrono::milliseconds(ms);
    while (!raised_.load()) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) return true;
        // The eventfd stays readable once raised; a signal that interrupts the poll is looked at above.
        pollfd readable{wakeFd_, POLLIN, 0};
        const int slice =
            wakeFd_ >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<int64_t>(left, 50));
        if (poll(&readable, wakeFd_ >= 0 ? 1 : 0, slice) < 0 && errno != EINTR) return !raised_.load();
    }
    return false;
}
