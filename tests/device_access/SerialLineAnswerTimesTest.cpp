// Devices read cycle after cycle on a pty through the road of every device request (its 20 ms pause),
// with the traits a plant's devices have, combined: one that takes 80 ms over its data scan and answers
// the next kind of request in 5 ms, one whose time jitters, one that answers every fourth read from a
// cache, an absent device among present ones, one that answers once late, a neighbour that repeats its
// answers for a while, mostly-off inputs whose answers read as requests too, writes every cycle. The
// guards must cost these devices nothing: once their times are known no request waits for an answer
// still due, no answer is held as maybe another master's request, no read is added to settle a write,
// no other master is told of, and every answer is the device's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;
using Clock = std::chrono::steady_clock;

Bytes Read(uint8_t reg) {
    return {0x03, 0x00, reg, 0x00, 0x01};
}
Bytes ReadAnswer(uint8_t reg) {
    return {0x03, 0x02, 0x00, reg};
}
const Bytes kScan = {0x46, 4}, kOverrideScan = {0x46, 34};
const Bytes kScanAnswer = {0x46, 'D', 1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kOverrideAnswer = {0x46, 'S', 0, 1};

// A register write, answered with its own bytes.
const Bytes kWrite = {0x06, 0x00, 0x05, 0x00, 0x2A};
// A mask write of register 5, answered with its own bytes.
const Bytes kMaskWrite = {0x16, 0x00, 0x05, 0x00, 0xF2, 0x00, 0x25};
// A read of 20 coils, mostly off: its answer reads as a read of one coil from 768 on as well.
const Bytes kCoils20 = {0x01, 0x00, 0x00, 0x00, 0x14};
const Bytes kCoils20Answer = {0x01, 0x03, 0x00, 0x00, 0x01};

// What sets a device apart from one that answers every request in its time.
enum class Trait {
    kInStep,
    kAbsent,                     // never answers
    kLateInTheFirstCycle,        // answers the first cycle's request after its reply time-out
    kRepeatsInTheFirstCycles,    // sends each answer twice in the first cycles
    kAnotherMasterInFirstCycle,  // another master asks device 7 once, just before this answer
    kFirstWriteOnTheLine,        // the first request on a new port: its copy is settled by one read
};

// One request of a cycle, and how long the device takes to answer it.
struct Ask {
    Bytes pdu;
    Bytes answer;
    int answerMs;
    uint8_t device = 1;
    Trait trait = Trait::kInStep;
};

// Past the reply time-out, while the next request (to another device) waits.
constexpr int kLateMs = kReplyTimeoutMs + 50;
// The cycles in which a repeating device repeats.
constexpr int kRepeatingCycles = 3;

struct ModelCase {
    const char* name;
    std::vector<Ask> cycle;
    int warmUpCycles;  // until the device's times are known
    int measuredCycles;
};
void PrintTo(const ModelCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Ask> ReadsAnsweredIn(const std::vector<int>& answerMs) {
    std::vector<Ask> cycle;
    for (size_t i = 0; i < answerMs.size(); ++i) {
        const auto reg = static_cast<uint8_t>(i + 1);
        cycle.push_back({Read(reg), ReadAnswer(reg), answerMs[i]});
    }
    return cycle;
}

// The kinds of request in a cycle: function, and the device protocol's sub-function.
size_t KindsOf(const std::vector<Ask>& cycle) {
    std::set<std::tuple<uint8_t, uint8_t, uint8_t>> kinds;
    for (const Ask& ask : cycle)
        kinds.insert({ask.device, ask.pdu[0], ask.pdu[0] == 0x46 ? ask.pdu[1] : uint8_t{0}});
    return kinds.size();
}

// Where a request began: the count of log records before it, and what it asked.
struct AskBegun {
    size_t records;
    const Ask* ask;
};

// The soonest and the slowest answer the script gives any request of the kind `ask` is of (device,
// function and the device protocol's sub-function): the transport learns one usual time per kind.
struct ScriptTimes {
    int soonestMs = INT32_MAX;
    int slowestMs = 0;
};
ScriptTimes TimesOfItsKind(const Ask& ask, const std::vector<Ask>& cycle) {
    ScriptTimes times;
    for (const Ask& other : cycle) {
        if (other.device != ask.device || other.pdu[0] != ask.pdu[0] ||
            (ask.pdu[0] == 0x46 && other.pdu[1] != ask.pdu[1]))
            continue;
        times.soonestMs = std::min(times.soonestMs, other.answerMs);
        times.slowestMs = std::max(times.slowestMs, other.answerMs);
    }
    return times;
}

// The waits for an answer still due, among the records from `first` on, that the guard's design or a
// busy machine explains. A wait follows the line that told of the soon answer making it, logged as the
// device's request of some kind was answered, maybe in a cycle before `first`; the line is told once a
// kind. Explained are:
// - a kind some of whose answers the script gives in under half the time of its slowest (a device whose
//   time jitters, or that answers from a cache): it pays its one wait by design, in whichever cycle the
//   transport first sees one of those quick answers as quick, which a busy machine may put past the
//   warm-up;
// - a kind whose usual time, as the transport learned it, is more than twice the slowest the script gives
//   it (and a few ms of the pty's): only answers that the far end or our own receive thread handled late
//   on a busy machine teach that, and the device's next quick answer then pays its one wait.
// A wait after a usual time close to the script's, at a device of steady times, is the guard's own cost.
int ExplainedWaits(RecordingMsgMgr& msgs, size_t first, const std::vector<AskBegun>& begun,
                   const std::vector<Ask>& cycle) {
    constexpr int kPtyMarginMs = 5;
    const std::vector<MsgRecord> records = msgs.Records();
    int explained = 0;
    for (size_t i = first; i < records.size(); ++i) {
        int upToMs = 0, device = 0;
        if (std::sscanf(records[i].text, "COMM waiting up to %d ms for the late reply of device %d", &upToMs,
                        &device) != 2)
            continue;
        for (size_t j = i; j-- > 0;) {
            int soonDevice = 0, afterMs = 0, usualMs = 0;
            if (std::sscanf(records[j].text, "COMM RX device %d answered after %d ms, where it takes %d ms",
                            &soonDevice, &afterMs, &usualMs) != 3 ||
                soonDevice != device)
                continue;
            const auto asked =
                std::find_if(begun.rbegin(), begun.rend(), [j](const AskBegun& b) { return b.records <= j; });
            if (asked == begun.rend()) break;
            const ScriptTimes script = TimesOfItsKind(*asked->ask, cycle);
            if (2 * script.soonestMs <= script.slowestMs || usualMs > 2 * script.slowestMs + kPtyMarginMs)
                ++explained;
            break;
        }
    }
    return explained;
}

int CountContaining(RecordingMsgMgr& msgs, const std::string& part) {
    int n = 0;
    for (const MsgRecord& r : msgs.Records())
        if (std::string(r.text).find(part) != std::string::npos) ++n;
    return n;
}

const char* const kSoonLine = "answered after";
const char* const kWaitLine = "for the late reply";
const char* const kHeldLine = "reads both as its answer and as a request";
const char* const kSettlingReadLine = "one read tells whether";

// Whether the device answers the request of cycle `n` in its reply time-out.
bool Answered(const Ask& ask, int n) {
    return ask.trait != Trait::kAbsent && !(ask.trait == Trait::kLateInTheFirstCycle && n == 0);
}

// The far end's scripts for the request of cycle `n`: the device's answer as its trait has it, and the
// answer to the read that settles a first write.
void AddScripts(const Ask& ask, int n, std::vector<LineScript>* scripts) {
    const Bytes answer = Frame(ask.device, ask.answer);
    switch (ask.trait) {
        case Trait::kAbsent:
            scripts->push_back({});
            return;
        case Trait::kLateInTheFirstCycle:
            scripts->push_back({{n == 0 ? kLateMs : ask.answerMs, answer}});
            return;
        case Trait::kRepeatsInTheFirstCycles:
            if (n < kRepeatingCycles) {
                scripts->push_back({{ask.answerMs, answer}, {ask.answerMs + 2, answer}});
            } else {
                scripts->push_back({{ask.answerMs, answer}});
            }
            return;
        case Trait::kAnotherMasterInFirstCycle:
            if (n == 0) {
                scripts->push_back({{0, Frame(7, {0x03, 0x00, 0x10, 0x00, 0x02})}, {ask.answerMs, answer}});
            } else {
                scripts->push_back({{ask.answerMs, answer}});
            }
            return;
        case Trait::kFirstWriteOnTheLine:
            scripts->push_back({{ask.answerMs, answer}});
            // The read of the written register.
            if (n == 0) scripts->push_back({{ask.answerMs, Frame(ask.device, {0x03, 0x02, 0x00, 0x2A})}});
            return;
        case Trait::kInStep:
            scripts->push_back({{ask.answerMs, answer}});
            return;
    }
}

int FirstWrites(const ModelCase& c) {
    return static_cast<int>(std::count_if(c.cycle.begin(), c.cycle.end(), [](const Ask& ask) {
        return ask.trait == Trait::kFirstWriteOnTheLine;
    }));
}
bool OthersAsk(const ModelCase& c) {
    return std::any_of(c.cycle.begin(), c.cycle.end(),
                       [](const Ask& ask) { return ask.trait == Trait::kAnotherMasterInFirstCycle; });
}

class DeviceModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DeviceModel, PaysNothingForTheGuardOnceItsTimesAreKnown) {
    const ModelCase& c = GetParam();
    const int cycles = c.warmUpCycles + c.measuredCycles;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (int n = 0; n < cycles; ++n)
        for (const Ask& ask : c.cycle) AddScripts(ask, n, &scripts);
    ScriptedLinePeer device(pty, scripts);
    ASSERT_TRUE(device.Start());
    RecordingMsgMgr msgs;
    CountingCommNet net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');

    // What the guards cost, counted from the transport's own lines: waits for an answer still due,
    // answers held as maybe another master's request, reads that settle a write's copy.
    const auto costs = [&msgs] {
        return std::vector<int>{CountContaining(msgs, kWaitLine), CountContaining(msgs, kHeldLine),
                                CountContaining(msgs, kSettlingReadLine)};
    };
    std::vector<int> costsBeforeMeasured;
    size_t recordsBeforeMeasured = 0;
    std::vector<AskBegun> begun;
    std::string cycleTimes;  // shown, never judged: a busy machine's pauses land anywhere
    int wrong = 0;
    for (int n = 0; n < cycles; ++n) {
        if (n == c.warmUpCycles) {
            costsBeforeMeasured = costs();
            recordsBeforeMeasured = msgs.Records().size();
        }
        const Clock::time_point start = Clock::now();
        for (const Ask& ask : c.cycle) {
            begun.push_back({msgs.Records().size(), &ask});
            RefHolder<MBResult> result =
                SendDeviceRequest(&net, ask.device, ask.pdu.data(), static_cast<int32_t>(ask.pdu.size()),
                                  Answered(ask, n) ? kAnswerAllowanceMs : 0);
            if (!Answered(ask, n)) {
                EXPECT_EQ(result->Status(), kMBTimeout) << "cycle " << n + 1 << ": " << result->ErrorText();
                continue;
            }
            ASSERT_EQ(result->Status(), kMBComplete) << "cycle " << n + 1 << ": " << result->ErrorText();
            if (Bytes(result->Pdu(), result->Pdu() + result->PduLength()) != ask.answer) {
                ++wrong;
                ADD_FAILURE() << "cycle " << n + 1 << ": device " << int{ask.device} << " answered "
                              << ::testing::PrintToString(ask.answer) << ", taken "
                              << ::testing::PrintToString(
                                     Bytes(result->Pdu(), result->Pdu() + result->PduLength()));
            }
        }
        cycleTimes += " " + std::to_string(static_cast<int>(
                                std::chrono::duration<double, std::milli>(Clock::now() - start).count()));
    }
    const std::vector<int> costsAfter = costs();
    EXPECT_EQ(wrong, 0);
    const int explained = ExplainedWaits(msgs, recordsBeforeMeasured, begun, c.cycle);
    EXPECT_LE(costsAfter[0] - costsBeforeMeasured[0], explained)
        << "requests waited for an answer still due (waits a quick answer in the script or a time learned "
           "late on a busy machine explains: "
        << explained << ")";
    EXPECT_EQ(costsAfter[1] - costsBeforeMeasured[1], 0) << "answers held as maybe another master's request";
    // A write's copy is settled by a read only where the line's echo is not known yet.
    EXPECT_EQ(costsAfter[2], FirstWrites(c)) << "reads added to settle a write's copy";
    device.Stop();
    EXPECT_EQ(device.Requests().size(), scripts.size()) << "requests added or missing";
    // Only a device's request that another master sent shows one.
    EXPECT_EQ(CountContaining(msgs, "has another master"), OthersAsk(c) ? 1 : 0);
    RecordProperty("cycle_ms", cycleTimes);
    std::printf("%s cycles (ms):%s\n", c.name, cycleTimes.c_str());
    // Told at most once per kind of request, in the whole run.
    const auto kinds = static_cast<int>(KindsOf(c.cycle));
    EXPECT_LE(CountContaining(msgs, kSoonLine), kinds);
    EXPECT_LE(CountContaining(msgs, kWaitLine), kinds);
}

// A device of 80 ms whose every answer, from the fourth read on, has a stray of the same bytes in
// front of it (another master's request the line does not show, answered): each stray is waited out,
// since the device's own answer does follow it, and the log tells of it once.
TEST(DeviceModel, AStrayInEveryCycleIsWaitedOutEveryTimeAndToldOnce) {
    constexpr int kInStep = 3, kStrays = 4;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (int n = 0; n < kInStep + kStrays; ++n) {
        const Bytes answer = Frame(1, ReadAnswer(static_cast<uint8_t>(n + 1)));
        if (n < kInStep) {
            scripts.push_back({{80, answer}});
        } else {
            scripts.push_back({{0, answer}, {80, answer}});
        }
    }
    ScriptedLinePeer device(pty, scripts);
    ASSERT_TRUE(device.Start());
    RecordingMsgMgr msgs;
    CountingCommNet net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    for (int n = 0; n < kInStep + kStrays; ++n) {
        const auto reg = static_cast<uint8_t>(n + 1);
        const Bytes read = Read(reg);
        RefHolder<MBResult> result =
            SendDeviceRequest(&net, 1, read.data(), static_cast<int32_t>(read.size()), kAnswerAllowanceMs);
        ASSERT_EQ(result->Status(), kMBComplete) << "read " << n + 1 << ": " << result->ErrorText();
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), ReadAnswer(reg))
            << "read " << n + 1;
    }
    // The last device answer, waited out by no request, is dropped on its own once it comes.
    const char* const dropped = "COMM RX late reply of device 1 dropped";
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (msgs.Count(dropped) < kStrays && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(msgs.Count(dropped), kStrays);
    EXPECT_EQ(CountContaining(msgs, kSoonLine), 1);
    EXPECT_EQ(CountContaining(msgs, kWaitLine), 1);
}

INSTANTIATE_TEST_SUITE_P(
    CommNet, DeviceModel,
    ::testing::Values(
        // The run-time's scan pair: the data scan in 80 ms, the manual-override scan at once.
        ModelCase{"ScanSlowOverrideScanQuick",
                  {{kScan, kScanAnswer, 80}, {kOverrideScan, kOverrideAnswer, 5}},
                  4,
                  5},
        ModelCase{"ScanSlowBesideAQuickRead", {{kScan, kScanAnswer, 80}, {Read(1), ReadAnswer(1), 8}}, 4, 5},
        // 8-120 ms, one kind of request.
        ModelCase{"JitteringAnswers", ReadsAnsweredIn({60, 8, 120, 30, 90, 14}), 2, 2},
        ModelCase{"EveryFourthReadFromACache", ReadsAnsweredIn({40, 40, 40, 2}), 2, 3},
        // A write the device answers in 5 ms, on a line without echo, after a scan answered in 5, 80 or
        // 150 ms, or after another device's slow read: its copy is taken once the device's own refusal
        // would have come, which the device's writes tell, not the scan or the other device.
        ModelCase{"WriteAfterAQuickScan", {{kScan, kScanAnswer, 5}, {kWrite, kWrite, 5}}, 4, 10},
        ModelCase{"WriteAfterASlowScan", {{kScan, kScanAnswer, 80}, {kWrite, kWrite, 5}}, 4, 10},
        ModelCase{"WriteAfterAScanOf150Ms", {{kScan, kScanAnswer, 150}, {kWrite, kWrite, 5}}, 4, 10},
        ModelCase{"WriteAfterAnotherDevicesSlowRead",
                  {{Read(1), ReadAnswer(1), 100, 2}, {kWrite, kWrite, 5}},
                  4,
                  5},
        // A setpoint written every cycle, to a quick device and to one whose writes take 40 ms.
        ModelCase{"WritesEachCycleToAQuickAndASlowWriter",
                  {{Read(1), ReadAnswer(1), 5}, {kWrite, kWrite, 5}, {kWrite, kWrite, 40, 3}},
                  1,
                  5},
        // A mask write each cycle: its answer is its copy, as a single write's.
        ModelCase{"MaskWriteEachCycle", {{Read(1), ReadAnswer(1), 5}, {kMaskWrite, kMaskWrite, 5}}, 1, 5},
        // The first request on a new port is a write: its copy may be the line's echo, and one read of
        // the device tells; every later write is taken at once.
        ModelCase{"FirstWriteOnANewPort",
                  {{kWrite, kWrite, 5, 1, Trait::kFirstWriteOnTheLine}, {Read(1), ReadAnswer(1), 5}},
                  1,
                  5},
        // Device 21 answers one read of 20 mostly-off coils late, while device 5 is asked: its answer
        // reads as a request too, yet it is the late answer of a request we made.
        ModelCase{
            "OneLateAnswerThenMostlyOffCoils",
            {{kCoils20, kCoils20Answer, 5, 21, Trait::kLateInTheFirstCycle}, {Read(1), ReadAnswer(1), 5, 5}},
            1,
            5},
        // A neighbour repeats its answers for a few cycles and stops, beside mostly-off inputs.
        ModelCase{"ANeighbourRepeatingForAWhile",
                  {{Read(1), ReadAnswer(1), 5, 2, Trait::kRepeatsInTheFirstCycles},
                   {kCoils20, kCoils20Answer, 5, 1}},
                  kRepeatingCycles + 1,
                  5},
        // A scan of three blocks of a present and of an absent device: the absent one costs its reply
        // time-out a request, no wait for a late answer it never gave.
        ModelCase{"AnAbsentDeviceInAScanOfSeveralBlocks",
                  {{Read(1), ReadAnswer(1), 5, 1},
                   {Read(2), ReadAnswer(2), 5, 1},
                   {Read(3), ReadAnswer(3), 5, 1},
                   {Read(1), ReadAnswer(1), 5, 9, Trait::kAbsent},
                   {Read(2), ReadAnswer(2), 5, 9, Trait::kAbsent},
                   {Read(3), ReadAnswer(3), 5, 9, Trait::kAbsent}},
                  1,
                  2},
        // Another master asks once; some tens of our requests later the line is believed to have one
        // master again, and answers that read as requests too are taken as they come.
        ModelCase{"OneRequestOfAnotherMasterThenOurs",
                  {{kCoils20, kCoils20Answer, 5, 1, Trait::kAnotherMasterInFirstCycle},
                   {Read(1), ReadAnswer(1), 5, 2}},
                  20,
                  5}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
