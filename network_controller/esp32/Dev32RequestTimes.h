#pragma once
// The time words of the requests sent to one device. Each request gets a time word of its own
// (the current time, or one tick past the last when the clock has not moved on or went back), so a
// controller that echoes the word in its reply names the request it answers, and an old reply sent
// again is known as old. A controller that has echoed a word once echoes every one: from then on a
// reply that carries any other word (none, 0, included) is an old one. Until then only the words of
// the last 32 requests mark a reply as late; a controller that never echoes cannot be checked this
// way, and an old enciphered reply of the same command and device cannot be told from its answer.

#include <array>
#include <cstddef>
#include <cstdint>

class RequestTimes {
public:
    // The word for the next request, made from the current UTC FILETIME; it becomes the current one.
    uint64_t Next(uint64_t nowFileTime);
    uint64_t Current() const { return current_; }
    // True when a reply carrying `time` may answer the current request.
    bool MayAnswer(uint64_t time);
    // Whether the peer has shown that it echoes the word.
    bool Echoes() const { return echoes_; }
    // Another peer: what the last one did says nothing of whether this one echoes.
    void ForgetEchoes() { echoes_ = false; }

private:
    bool IsEarlier(uint64_t time) const;

    uint64_t current_ = 0;
    std::array<uint64_t, 32> earlier_{};
    std::size_t next_ = 0;
    bool echoes_ = false;
};
