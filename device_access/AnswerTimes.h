#pragma once
// How soon each device on a serial line begins to answer a request, from its recent answers. An answer
// that comes much sooner than the device's answers do may answer no request of ours (a repeat of an
// earlier answer, the answer to another master's request the line did not show): the device's own
// answer may still be on its way, and the next request to it waits for that.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

class AnswerTimes {
public:
    // Notes that device `address` began an answer `turnaroundNs` after its request went out, and tells
    // the device's usual time to answer when this answer came much sooner: in half the time or less,
    // and at least `minimumGainNs` sooner (what the line's delay and a loaded machine's may make of
    // the same time). 0 otherwise, and while too few of the device's answers are known.
    int64_t NoteAnswer(int32_t address, int64_t turnaroundNs, int64_t minimumGainNs);

private:
    // The last answers of a device: their median is the device's usual time, which one stray answer
    // does not move.
    static constexpr size_t kKept = 5;
    static constexpr size_t kNeeded = 3;
    struct Recent {
        std::array<int64_t, kKept> turnaroundNs{};
        size_t count = 0;
        size_t next = 0;
    };
    // A few dozen devices per line: a bound against a caller that asks every address.
    static constexpr size_t kDevices = 256;
    std::map<int32_t, Recent> devices_;
};
