#pragma once
// Reading what the simulator sends, on a pty or a socket: waits up to firstMs for a first byte, then
// collects until nothing came for quietMs.

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace fieldsim {

inline std::vector<uint8_t> ReadUntilQuiet(int fd, int firstMs, int quietMs) {
    std::vector<uint8_t> got;
    int wait = firstMs;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, wait) <= 0) return got;
        uint8_t buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return got;
        got.insert(got.end(), buffer, buffer + n);
        wait = quietMs;
    }
}

}  // namespace fieldsim
