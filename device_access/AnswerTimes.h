#pragma once
// How soon the devices on a serial line begin to answer, kept per device and kind of request (its
// function, and the sub-function of those that carry one): a device may take 80 ms over one kind and
// 5 ms over another. An answer that comes much sooner than the device's answers to such requests do
// may answer no request of ours (a repeat of an earlier answer, the answer to another master's request
// the line did not show): the device's own answer may still be on its way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

class AnswerTimes {
public:
    // Notes that the device asked by `request` (the frame as sent: address, PDU, CRC) began an answer
    // `turnaroundNs` after the request went out, and tells the device's usual time to answer such a
    // request when this answer came much sooner: in half the time or less, and at least
    // `minimumGainNs` sooner (what the line's delay and a loaded machine's may make of the same time).
    // 0 otherwise, while too few of the device's answers are known, and where the device has shown
    // that it does answer that soon itself.
    int64_t NoteAnswer(const uint8_t* request, int32_t length, int64_t turnaroundNs, int64_t minimumGainNs);
    // The device's own answer to `request` did not follow one that came `turnaroundNs` after it: the
    // device answers such requests that soon (from a cache, on a good day), and an answer as soon is no
    // longer taken for a stray.
    void NoteOwnSoonAnswer(const uint8_t* request, int32_t length, int64_t turnaroundNs);
    // The last answer noted for the kind of `request` was a stray (the device's own came after it): it
    // gives its place to the device's usual time `usualNs`, so that strays in a row do not become the
    // usual time.
    void NoteStray(const uint8_t* request, int32_t length, int64_t usualNs);
    // True the first time it is asked for the device and kind of `request`: a soon answer is told in the
    // log once, not in every scan cycle.
    bool FirstSoonAnswer(const uint8_t* request, int32_t length);
    // The longest of the device's last answers to the kind of `request`: by then it answers such a
    // request, or refuses it. -1 while none is known.
    int64_t LongestRecentNs(const uint8_t* request, int32_t length) const;

private:
    // The last answers of a device to one kind of request: their median is the usual time, which one
    // stray answer does not move.
    static constexpr size_t kKept = 5;
    static constexpr size_t kNeeded = 3;
    struct Recent {
        std::array<int64_t, kKept> turnaroundNs{};
        size_t count = 0;
        size_t next = 0;
        int64_t ownSoonestNs = -1;  // the soonest answer shown to be the device's own; -1: none
        bool told = false;
    };
    // Device address, and the kind of request.
    using Key = std::pair<int32_t, uint32_t>;
    static Key KeyOf(const uint8_t* request, int32_t length);
    Recent& Of(const uint8_t* request, int32_t length);

    // A few dozen devices per line and a few kinds each: a bound against a caller that asks every
    // address with every function.
    static constexpr size_t kKinds = 1024;
    std::map<Key, Recent> kinds_;
};
