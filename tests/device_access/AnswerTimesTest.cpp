// A device's usual time to answer each kind of request, and the answers that come so much sooner that
// its own may follow.

#include "device_access/AnswerTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kGapNs = 1'750'000;

using Bytes = std::vector<uint8_t>;

// A request frame to `device`; the CRC's two bytes are not looked at.
Bytes Request(uint8_t device, Bytes pdu) {
    pdu.insert(pdu.begin(), device);
    pdu.insert(pdu.end(), {0xAA, 0xBB});
    return pdu;
}
const Bytes kRead7 = Request(7, {0x03, 0x00, 0x01, 0x00, 0x01});

int64_t Note(AnswerTimes& times, const Bytes& request, int64_t ms) {
    return times.NoteAnswer(request.data(), static_cast<int32_t>(request.size()), ms * kMs, kGapNs);
}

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
        for (int64_t ms : c.before) Note(times, kRead7, ms);
        EXPECT_EQ(Note(times, kRead7, c.answerMs), c.usualMs * kMs) << c.name;
        // Another device has answers of its own.
        EXPECT_EQ(Note(times, Request(8, {0x03, 0x00, 0x01, 0x00, 0x01}), c.answerMs), 0) << c.name;
    }
}

// Requests of one kind share their times, whatever they read; another function or sub-function is
// another kind. A device that takes 80 ms over one kind and 5 ms over another answers neither soon.
TEST(AnswerTimes, EachKindOfRequestHasItsOwnUsualTime) {
    struct KindCase {
        const char* name;
        Bytes slow, fast;
        bool sameKind;
    };
    const KindCase cases[] = {
        {"OtherRegisters", kRead7, Request(7, {0x03, 0x00, 0x09, 0x00, 0x04}), true},
        {"OtherFunction", kRead7, Request(7, {0x04, 0x00, 0x01, 0x00, 0x01}), false},
        {"ScanAndOverrideScan", Request(7, {0x46, 4}), Request(7, {0x46, 34}), false},
        {"ScanAndRead", Request(7, {0x46, 4}), kRead7, false},
        {"SameSubFunctionOtherArguments", Request(7, {0x46, 5, 0, 1}), Request(7, {0x46, 5, 0, 2}), true},
        {"DiagnosticsSubFunctions", Request(7, {0x08, 0x00, 0x00, 0x12, 0x34}),
         Request(7, {0x08, 0x00, 0x0A, 0x00, 0x00}), false},
    };
    for (const KindCase& c : cases) {
        AnswerTimes times;
        for (int i = 0; i < 5; ++i) {
            Note(times, c.slow, 80);
            // From the fourth pair on the slow kind's time is known.
            const int64_t usual = Note(times, c.fast, 5);
            if (i >= 3) {
                EXPECT_EQ(usual, c.sameKind ? 80 * kMs : 0) << c.name << " pair " << i + 1;
            }
        }
    }
}

// A soon answer with nothing behind it was the device's own: one as soon is then usual for it, one
// much sooner still is not. A device whose time jitters or that answers from a cache pays once.
TEST(AnswerTimes, ASoonAnswerShownToBeTheDevicesOwnIsNotSoonAgain) {
    AnswerTimes times;
    for (int i = 0; i < 3; ++i) Note(times, kRead7, 100);
    ASSERT_EQ(Note(times, kRead7, 30), 100 * kMs);
    times.NoteOwnSoonAnswer(kRead7.data(), static_cast<int32_t>(kRead7.size()), 30 * kMs);
    EXPECT_EQ(Note(times, kRead7, 30), 0);
    EXPECT_EQ(Note(times, kRead7, 16), 0) << "not 20 ms sooner than the device's own";
    EXPECT_NE(Note(times, kRead7, 5), 0) << "much sooner than even the device's soonest";
    // Another kind of the same device has not shown it.
    const Bytes scan = Request(7, {0x46, 4});
    for (int i = 0; i < 3; ++i) Note(times, scan, 100);
    EXPECT_EQ(Note(times, scan, 30), 100 * kMs);
}

// A stray whose device's own answer came after it gives its place back: strays in a row, each caught,
// never become the device's usual time.
TEST(AnswerTimes, StraysInARowDoNotBecomeTheUsualTime) {
    AnswerTimes times;
    for (int i = 0; i < 3; ++i) Note(times, kRead7, 80);
    for (int stray = 1; stray <= 6; ++stray) {
        EXPECT_EQ(Note(times, kRead7, 0), 80 * kMs) << "stray " << stray;
        times.NoteStray(kRead7.data(), static_cast<int32_t>(kRead7.size()), 80 * kMs);
    }
}

// A soon answer is told once per device and kind of request, not in every cycle.
TEST(AnswerTimes, ASoonAnswerIsToldOncePerDeviceAndKind) {
    AnswerTimes times;
    const Bytes scan = Request(7, {0x46, 4}), otherDevice = Request(8, {0x46, 4});
    const auto first = [&](const Bytes& r) {
        return times.FirstSoonAnswer(r.data(), static_cast<int32_t>(r.size()));
    };
    EXPECT_TRUE(first(scan));
    EXPECT_FALSE(first(scan));
    EXPECT_TRUE(first(kRead7));
    EXPECT_TRUE(first(otherDevice));
    EXPECT_FALSE(first(Request(7, {0x46, 4, 1})));
}

}  // namespace
