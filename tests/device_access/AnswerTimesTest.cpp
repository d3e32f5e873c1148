// A device's usual time to answer, and the answers that come so much sooner that its own may follow.

#include "device_access/AnswerTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kGapNs = 1'750'000;

struct TimesCase {
    const char* name;
    std::vector<int64_t> before;  // the device's earlier answers, in ms
    int64_t answerMs;
    int64_t usualMs;  // 0: the answer is no sooner than the device's answers tell
};

TEST(AnswerTimes, AnAnswerInHalfTheUsualTimeOrLessMayHaveAnotherBehindIt) {
    const TimesCase cases[] = {
        {"TooFewAnswersKnown", {40, 40}, 1, 0},
        {"HalfTheUsualTime", {40, 40, 40}, 20, 40},
        {"JustOverHalf", {40, 40, 40}, 21, 0},
        {"OneStrayDoesNotMoveTheUsual", {40, 1, 40, 40}, 2, 40},
        {"ADeviceThatGotFasterIsUsualAgain", {40, 40, 5, 5, 5}, 5, 0},
        {"WithinTheLinesJitter", {1, 1, 1}, 0, 0},
        {"OnlyTheLastFiveCount", {2, 2, 2, 40, 40, 40, 40, 40}, 2, 40},
    };
    for (const TimesCase& c : cases) {
        AnswerTimes times;
        for (int64_t ms : c.before) times.NoteAnswer(7, ms * kMs, kGapNs);
        EXPECT_EQ(times.NoteAnswer(7, c.answerMs * kMs, kGapNs), c.usualMs * kMs) << c.name;
        // Another device has answers of its own.
        EXPECT_EQ(times.NoteAnswer(8, c.answerMs * kMs, kGapNs), 0) << c.name;
    }
}

}  // namespace
