// The serial transport on a pty against a far end that misbehaves as real lines do: devices that
// answer late or twice, other devices' late replies just ahead of the right one, an RS-485 adapter's
// echo in front of slow answers and refusals, replies of the wrong function or size, noise. Every
// request must get its own answer or a clear failure, never another request's answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceRequest.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/support/serial/ScriptedLinePeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kReplyTimeoutMs = 300;
// Past the reply time-out: the answer comes after the request gave up on it.
constexpr int kLateMs = kReplyTimeoutMs + 150;
// Well within the reply time-out, and longer than a line's echo takes.
constexpr int kSlowMs = 150;

Bytes Read(uint8_t reg) {
    return {0x03, 0x00, reg, 0x00, 0x01};
}
// Each device holds its own address and the register's number in a register, so that an answer
// names the request it belongs to.
Bytes ReadAnswer(uint8_t device, uint8_t reg) {
    return {0x03, 0x02, device, reg};
}
Bytes Write(uint8_t reg, uint8_t value) {
    return {0x06, 0x00, reg, 0x00, value};
}
constexpr uint8_t kIdent = 3, kScan = 4;
Bytes DeviceRequest(uint8_t sub) {
    return {0x46, sub};
}
// A device-protocol reply of a length no structure tells: the identity carries the device's
// address as its serial number, the scan the device's address in every byte.
Bytes DeviceAnswer(uint8_t device, uint8_t sub) {
    Bytes pdu = {0x46, static_cast<uint8_t>(sub == kIdent ? 'C' : 'D')};
    pdu.resize(sub == kIdent ? 60 : 42, device);
    if (sub == kIdent) {
        for (size_t i = 2; i < 60; ++i) pdu[i] = static_cast<uint8_t>(i);
        pdu[2] = device;
        pdu[3] = pdu[4] = pdu[5] = 0;
    }
    return pdu;
}
Bytes Frame(uint8_t device, const Bytes& pdu) {
    Bytes frame = {device};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return WithBitwiseCrc(frame);
}
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LineStep {
    uint8_t device;
    Bytes pdu;
    LineScript far;              // how the far end answers
    std::optional<Bytes> reply;  // the reply PDU the request must get; none: it must fail
    int32_t failure = kMBTimeout;
    bool configureFirst = false;  // the port is configured again before the request, as a job does
};

struct LineCase {
    const char* name;
    std::vector<LineStep> steps;
};
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLine, EveryRequestGetsItsOwnAnswerOrFails) {
    const LineCase& c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (const LineStep& step : c.steps) scripts.push_back(step.far);
    ScriptedLinePeer far(pty, scripts);
    ASSERT_TRUE(far.Start());
    CommNetImpl net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const LineStep& step = c.steps[i];
        SCOPED_TRACE(::testing::Message() << "request " << i + 1);
        if (step.configureFirst) net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
        // The road of every device and register request: the 20 ms pause, then the transaction.
        RefHolder<MBResult> result =
            SendDeviceRequest(&net, step.device, step.pdu.data(), static_cast<int32_t>(step.pdu.size()), 0);
        if (step.reply) {
            ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
            EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), *step.reply);
        } else {
            EXPECT_EQ(result->Status(), step.failure)
                << (result->Status() == kMBComplete
                        ? "answered with " + ::testing::PrintToString(
                                                 Bytes(result->Pdu(), result->Pdu() + result->PduLength()))
                        : std::string(result->ErrorText()));
        }
    }
    far.Stop();
    EXPECT_EQ(far.Requests().size(), c.steps.size()) << "every request went out once";
}

const Bytes kWrite5 = Write(5, 9), kWrite6 = Write(6, 1);
const Bytes kRefusal = {0x86, 0x02};

INSTANTIATE_TEST_SUITE_P(
    CommNet, SerialLine,
    ::testing::Values(
        // The first answer comes after the request gave up; the next request of the device waits
        // for it to pass instead of taking it.
        LineCase{"LateAnswerOfTheSameDevice",
                 {{1, Read(7), {{kLateMs, Frame(1, ReadAnswer(1, 7))}}, std::nullopt},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)},
                  {1, Read(9), {{5, Frame(1, ReadAnswer(1, 9))}}, ReadAnswer(1, 9)}}},
        LineCase{"EveryAnswerOfTheDeviceLate",
                 {{1, Read(7), {{kLateMs, Frame(1, ReadAnswer(1, 7))}}, std::nullopt},
                  {1, Read(8), {{kLateMs, Frame(1, ReadAnswer(1, 8))}}, std::nullopt},
                  {1, Read(9), {{kLateMs, Frame(1, ReadAnswer(1, 9))}}, std::nullopt},
                  {1, Read(10), {{5, Frame(1, ReadAnswer(1, 10))}}, ReadAnswer(1, 10)}}},
        // Device 1's late identity joins device 2's in one burst: frames of no fixed length, told
        // apart by their CRC.
        LineCase{"LateAnswerOfAnotherDevice5msBefore",
                 {{1, DeviceRequest(kIdent), {}, std::nullopt},
                  {2,
                   DeviceRequest(kIdent),
                   {{0, Frame(1, DeviceAnswer(1, kIdent))}, {5, Frame(2, DeviceAnswer(2, kIdent))}},
                   DeviceAnswer(2, kIdent)}}},
        LineCase{"LateAnswerOfAnotherDevice30msBefore",
                 {{1, DeviceRequest(kIdent), {}, std::nullopt},
                  {2,
                   DeviceRequest(kIdent),
                   {{0, Frame(1, DeviceAnswer(1, kIdent))}, {30, Frame(2, DeviceAnswer(2, kIdent))}},
                   DeviceAnswer(2, kIdent)}}},
        LineCase{"LateAnswerOfAnotherDeviceInTheSameWrite",
                 {{1, Read(7), {}, std::nullopt},
                  {2,
                   Read(7),
                   {{0, Concat(Frame(1, ReadAnswer(1, 7)), Frame(2, ReadAnswer(2, 7)))}},
                   ReadAnswer(2, 7)}}},
        // The device's own reply to an earlier request of another kind comes first.
        LineCase{"AnotherRequestsReplyOfTheSameDevice",
                 {{1,
                   DeviceRequest(kScan),
                   {{0, Frame(1, DeviceAnswer(1, kIdent))}, {5, Frame(1, DeviceAnswer(1, kScan))}},
                   DeviceAnswer(1, kScan)}}},
        LineCase{"DuplicatedAnswerToARead",
                 {{1,
                   Read(7),
                   {{5, Frame(1, ReadAnswer(1, 7))}, {6, Frame(1, ReadAnswer(1, 7))}},
                   ReadAnswer(1, 7)},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // On a line without echo a write answered twice leaves the line without echo: the next
        // write's answer is its answer, not an echo to drop.
        LineCase{"DuplicatedAnswerToAWrite",
                 {{1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {1, kWrite5, {{5, Frame(1, kWrite5)}, {6, Frame(1, kWrite5)}}, kWrite5},
                  {1, kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // An adapter repeats the request at once; the device answers a write well after that, on a
        // line whose echo is not known yet.
        LineCase{"EchoingAdapterSlowWriteAnswer",
                 {{1, kWrite5, {LineEchoAction(), {kSlowMs, Frame(1, kWrite5)}}, kWrite5},
                  {1, Read(8), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        LineCase{"EchoingAdapterWriteRefused",
                 {{1, kWrite5, {LineEchoAction(), {kSlowMs, Frame(1, kRefusal)}}, kRefusal},
                  {1, Read(8), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // Learnt from the echo of a read, kept when the port is configured again: a write to a
        // device that is not there then gets only its echo, which is no answer.
        LineCase{"LineEchoLearntAndKeptAcrossConfigure",
                 {{1, Read(7), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {2, kWrite5, {LineEchoAction()}, std::nullopt, kMBTimeout, true},
                  {1, kWrite6, {LineEchoAction(), {5, Frame(1, kWrite6)}}, kWrite6}}},
        LineCase{"WrongFunctionThenTheAnswer",
                 {{1,
                   Read(7),
                   {{5, Frame(1, {0x04, 0x02, 1, 7})}, {30, Frame(1, ReadAnswer(1, 7))}},
                   ReadAnswer(1, 7)}}},
        LineCase{"WrongByteCountThenTheAnswer",
                 {{1,
                   Read(7),
                   {{5, Frame(1, {0x03, 0x04, 1, 7, 0, 0})}, {30, Frame(1, ReadAnswer(1, 7))}},
                   ReadAnswer(1, 7)}}},
        LineCase{"WrongAnswerOnly",
                 {{1, Read(7), {{5, Frame(1, {0x03, 0x04, 1, 7, 0, 0})}}, std::nullopt},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        LineCase{
            "GarbageThenTheAnswer",
            {{1, Read(7), {{5, Concat({0xFF, 0x00, 0xFE}, Frame(1, ReadAnswer(1, 7)))}}, ReadAnswer(1, 7)}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
