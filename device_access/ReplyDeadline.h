#pragma once
// A reply wait that goes on past frames that do not answer the request: the time left is counted
// from one start on the steady clock, so dropped frames never lengthen the wait.

#include <cstdint>

#include "tools/tools_src/Clock.h"

class ReplyDeadline {
public:
    explicit ReplyDeadline(uint32_t waitMs) : end_(ActiveClock().SteadyMs() + waitMs) {}
    // Milliseconds left; 0 once the wait is over.
    uint32_t LeftMs() const {
        const uint64_t now = ActiveClock().SteadyMs();
        return now >= end_ ? 0 : static_cast<uint32_t>(end_ - now);
    }

private:
    uint64_t end_;
};
