#pragma once
// The time words of the requests sent to one device. Each request gets a time word of its own
// (the current time, or one tick past the last when the clock has not moved on or went back), so a
// controller that echoes the word in its reply names the request it answers, and an old reply sent
// again is known as old. A controller that does not echo it cannot be checked this way: then an old
// enciphered reply of the same command and device cannot be told from the answer.

#include <array>
#include <cstddef>
#include <cstdint>

class RequestTimes {
public:
    // The word for the next request, made from the current UTC FILETIME; it becomes the current one.
    uint64_t Next(uint64_t nowFileTime);
    uint64_t Current() const { return current_; }
    // True when `time` is the word of an earlier request (one of the last 32): the reply is late.
    bool IsEarlier(uint64_t time) const;

private:
    uint64_t current_ = 0;
    std::array<uint64_t, 32> earlier_{};
    std::size_t next_ = 0;
};
