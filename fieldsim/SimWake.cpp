/*
 * Lets one thread interrupt another's poll: a wake is a byte in a non-blocking pipe, and what it
 * means stands in atomic flags. A flag is set before its byte is written, so a thread that the
 * byte wakes finds the flag set.
 */
#include "fieldsim/SimWake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace fieldsim {

SimWake::SimWake() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

SimWake::~SimWake() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
}

void SimWake::Wake() {
    const char byte = 1;
    if (fds_[1] >= 0) [[maybe_unused]]
        ssize_t n = write(fds_[1], &byte, 1);
}

void SimWake::Drain() {
    char buffer[64];
    // The read end is non-blocking, so the loop ends once the pipe is empty, and several wakes
    // collapse into one.
    while (fds_[0] >= 0 && read(fds_[0], buffer, sizeof buffer) > 0) {
    }
}

bool SimWake::Sleep(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_.load()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fd{fds_[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) > 0) Drain();
    }
    return false;
}

bool SimWake::WaitForLetGo() {
    while (!stop_.load()) {
        // The exchange uses the release up: a LetGo made before the wait still counts, but two of
        // them free one wait.
        if (letGo_.exchange(false)) return true;
        pollfd fd{fds_[0], POLLIN, 0};
        if (poll(&fd, 1, -1) > 0) Drain();
    }
    return false;
}

void SimWake::LetGo() {
    letGo_.store(true);
    Wake();
}

void SimWake::RequestStop() {
    stop_.store(true);
    Wake();
}

}  // namespace fieldsim
