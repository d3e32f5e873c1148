#pragma once
// A reader that may wait on a FIFO put where a file is expected ends within a few seconds, in the test
// that checks it never waits: after the time limit the FIFO gets a writer that goes away at once, which
// ends a wait in open() and then read(), and the test is told that the reader waited.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace filetest {

inline ::testing::AssertionResult ReadsWithoutWaitingOn(const std::string& fifo,
                                                        const std::function<void()>& read,
                                                        int limitMs = 3000) {
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready) {
        done.get();
        return ::testing::AssertionSuccess();
    }
    // The reader may reach open() or read() after a writer came and went: free it until it returns.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    done.get();
    return ::testing::AssertionFailure() << "the reader waited on the FIFO " << fifo << " for " << limitMs
                                         << " ms, until a writer came and went";
}

}  // namespace filetest
