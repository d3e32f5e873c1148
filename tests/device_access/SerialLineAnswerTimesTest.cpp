// Devices read cycle after cycle on a pty through the road of every device request (its 20 ms pause):
// one that takes 80 ms over its data scan and answers the next kind of request in 5 ms, one whose time
// jitters, one that answers every fourth read from a cache. The guard against an answer much sooner
// than a device's own must cost them nothing measurable: once their times are known, no request waits
// for an answer still due, the cycle stays within 1.2 times the protocol's floor (the pauses and the
// devices' own time), and a soon answer is told in the log once per device and kind of request.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// One request of a cycle, and how long the device takes to answer it.
struct Ask {
    Bytes pdu;
    Bytes answer;
    int answerMs;
    uint8_t device = 1;
};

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

int CountContaining(RecordingMsgMgr& msgs, const std::string& part) {
    int n = 0;
    for (const MsgRecord& r : msgs.Records())
        if (std::string(r.text).find(part) != std::string::npos) ++n;
    return n;
}

const char* const kSoonLine = "answered after";
const char* const kWaitLine = "for the late reply";

class DeviceModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DeviceModel, PaysNothingForTheGuardOnceItsTimesAreKnown) {
    const ModelCase& c = GetParam();
    const int cycles = c.warmUpCycles + c.measuredCycles;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (int n = 0; n < cycles; ++n)
        for (const Ask& ask : c.cycle) scripts.push_back({{ask.answerMs, Frame(ask.device, ask.answer)}});
    ScriptedLinePeer device(pty, scripts);
    ASSERT_TRUE(device.Start());
    RecordingMsgMgr msgs;
    CountingCommNet net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');

    double floorMs = 0;  // of one cycle: the pauses and the device's own time
    // A single write is answered with its own bytes: on a line without echo its copy is taken once the
    // device's refusal would have come, twice the device's own time for writes after the request.
    for (const Ask& ask : c.cycle) {
        const bool answeredWithACopy = ask.pdu[0] == 0x05 || ask.pdu[0] == 0x06;
        floorMs += kDeviceRequestPauseMs + (answeredWithACopy ? 2 : 1) * ask.answerMs;
    }
    // Every measured cycle asks what the one before it asked: a cost of the guard shows in each of them,
    // so the quickest stands for them all; a pause of a busy machine lands in some only.
    double bestCycleMs = 1e9;
    std::string cycleTimes;
    int waitsWhileMeasured = 0;
    for (int n = 0; n < cycles; ++n) {
        const int waitsBefore = CountContaining(msgs, kWaitLine);
        const Clock::time_point start = Clock::now();
        for (const Ask& ask : c.cycle) {
            RefHolder<MBResult> result = SendDeviceRequest(
                &net, ask.device, ask.pdu.data(), static_cast<int32_t>(ask.pdu.size()), kAnswerAllowanceMs);
            ASSERT_EQ(result->Status(), kMBComplete) << "cycle " << n + 1 << ": " << result->ErrorText();
            ASSERT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), ask.answer)
                << "cycle " << n + 1;
        }
        if (n < c.warmUpCycles) continue;
        const double cycleMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bestCycleMs = std::min(bestCycleMs, cycleMs);
        cycleTimes += " " + std::to_string(static_cast<int>(cycleMs));
        waitsWhileMeasured += CountContaining(msgs, kWaitLine) - waitsBefore;
    }
    EXPECT_EQ(waitsWhileMeasured, 0) << "requests waited for an answer still due";
    RecordProperty("cycle_ms", std::to_string(bestCycleMs));
    RecordProperty("floor_ms", std::to_string(floorMs));
    EXPECT_LE(bestCycleMs, 1.2 * floorMs)
        << "the protocol's floor: " << floorMs << " ms a cycle; measured cycles (ms):" << cycleTimes;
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
                  5}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
