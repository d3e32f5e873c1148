// The serial transport on a pty against a far end that misbehaves as real lines do: devices that
// answer late or twice, other devices' late replies just ahead of the right one, an RS-485 adapter's
// echo in front of slow answers and refusals, replies of the wrong function or size, noise. Every
// request must get its own answer or a clear failure, never another request's answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;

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
// The frame put on the line two bytes at a time, `everyMs` apart from `startMs` on: a slow device,
// or an adapter that hands bytes over in small pieces.
LineScript InPieces(const Bytes& frame, int startMs, int everyMs) {
    LineScript script;
    for (size_t at = 0; at < frame.size(); at += 2) {
        const size_t end = std::min(frame.size(), at + 2);
        script.push_back(
            {startMs + static_cast<int>(at / 2) * everyMs, Bytes(frame.begin() + at, frame.begin() + end)});
    }
    return script;
}

// A read of three registers, whose answer can start with bytes that read as a request.
Bytes ReadThree(uint8_t reg) {
    return {0x03, 0x00, reg, 0x00, 0x03};
}
// The answer to ReadThree whose first eight bytes (address 1) are a register request with a good CRC.
Bytes RequestLikeReadAnswer() {
    const Bytes head = WithBitwiseCrc({0x01, 0x03, 0x06, 0x00, 0x07, 0x00});
    return {0x03, 0x06, 0x00, 0x07, 0x00, head[6], head[7], 0x2A};
}
// A scan answer of 12 data bytes whose first four data bytes (address 1) are followed by their CRC.
Bytes ScanWithCrcInside() {
    const Bytes head = WithBitwiseCrc({0x01, 0x46, 'D', 1, 2, 3, 4});
    Bytes pdu(head.begin() + 1, head.end());
    pdu.resize(14, 0x5A);
    return pdu;
}
// The frame in two writes: its first `prefix` bytes, and the rest `pauseMs` later.
LineScript PausedAfterCrc(const Bytes& frame, size_t prefix, int pauseMs) {
    return {{5, Bytes(frame.begin(), frame.begin() + static_cast<long>(prefix))},
            {5 + pauseMs, Bytes(frame.begin() + static_cast<long>(prefix), frame.end())}};
}
// The step, whose run counts only where its answer came in one burst: a busy machine that held the far
// end back between the two writes past the read interval made two bursts of it, which end apart.
LineStep InOneBurst(LineStep step) {
    step.timingHeld = [](CountingCommNet& net) { return net.BurstsSinceTheRequest() == 1; };
    return step;
}

// A request to device 1 whose answer, not its reply time-out, must end it.
LineStep AnsweredInTime(Bytes pdu, LineScript far, Bytes reply) {
    return {1, std::move(pdu), std::move(far), std::move(reply), kMBTimeout, false, kAnswersEndIt};
}

// A read of device 1 answered as the device answers, kSlowMs after the request.
LineStep InStep(uint8_t reg) {
    return {1, Read(reg), {{kSlowMs, Frame(1, ReadAnswer(1, reg))}}, ReadAnswer(1, reg)};
}
// A read that gets a frame of its shape at once (a repeat, another master's answer), and the device's
// own answer kSlowMs later: the frame is taken, and the run counts only where it was read well within
// half the device's time.
LineStep StrayFirst(uint8_t reg, const Bytes& stray) {
    LineStep step{1, Read(reg), {{0, Frame(1, stray)}, {kSlowMs, Frame(1, ReadAnswer(1, reg))}}, stray};
    step.timingHeld = [](CountingCommNet& net) {
        const std::optional<std::chrono::nanoseconds> after = net.FirstBurstAfterTheRequest();
        return after && *after < std::chrono::milliseconds(kSlowMs / 3);
    };
    return step;
}

// A write of device 1 on an echoing line, answered kSlowMs after the request; and one whose answer,
// the write's copy, comes at once as well (a repeat of the last answer), the run counting only where it
// was read well within half the device's time.
LineStep EchoedWriteInStep() {
    const Bytes write = Write(5, 9);
    return {1, write, {LineEchoAction(), {kSlowMs, Frame(1, write)}}, write};
}
LineStep EchoedWriteWithAStrayFirst() {
    const Bytes write = Write(5, 9);
    LineStep step{1, write, {LineEchoAction(), {0, Frame(1, write)}, {kSlowMs, Frame(1, write)}}, write};
    step.timingHeld = [](CountingCommNet& net) {
        const std::optional<std::chrono::nanoseconds> after = net.FirstBurstAfterTheRequest();
        return after && *after < std::chrono::milliseconds(kSlowMs / 3);
    };
    return step;
}

// A read of an input register of device 1, which the device answers at once.
LineStep Quick(uint8_t reg) {
    const Bytes answer = {0x04, 0x02, 1, reg};
    return {1, {0x04, 0x00, reg, 0x00, 0x01}, {{5, Frame(1, answer)}}, answer};
}

// The step on a line that repeats every request at once (an RS-485 adapter's local echo).
LineStep Echoed(LineStep step) {
    step.far.insert(step.far.begin(), LineEchoAction());
    return step;
}

class SerialLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLine, EveryRequestGetsItsOwnAnswerOrFails) {
    RunLineCase(GetParam());
}

const Bytes kWrite5 = Write(5, 9), kWrite6 = Write(6, 1);
// Mask writes of register 4 (AND mask, OR mask), answered with their own bytes.
Bytes MaskWrite(uint8_t orLow) {
    return {0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, orLow};
}
const Bytes kRefusal = {0x86, 0x02};
// A device-protocol request answered by an acknowledgement only (set value).
const Bytes kSetValue = {0x46, 5, 0, 1, 0, 0, 0, 0};
const Bytes kAcknowledged = {0x46, 'A'};
// Undriven RS-485 lines (no bias resistors) read a glitch byte when a device starts to send.
const Bytes kGlitch = {0xFF};

INSTANTIATE_TEST_SUITE_P(
    CommNet, SerialLine,
    ::testing::Values(
        // The first answer comes after the request gave up; the next request of the device waits
        // for it to pass instead of taking it. The far end answers that request only once it has sent
        // the late answer, well into the request's wait: the answers have an allowance on top of it, so
        // that a busy machine that holds the far end back does not end the wait first.
        LineCase{"LateAnswerOfTheSameDevice",
                 {{1, Read(7), {{kLateMs, Frame(1, ReadAnswer(1, 7))}}, std::nullopt},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)},
                  {1, Read(9), {{5, Frame(1, ReadAnswer(1, 9))}}, ReadAnswer(1, 9)}},
                 {},
                 kAnswerAllowanceMs},
        LineCase{"EveryAnswerOfTheDeviceLate",
                 {{1, Read(7), {{kLateMs, Frame(1, ReadAnswer(1, 7))}}, std::nullopt},
                  {1, Read(8), {{kLateMs, Frame(1, ReadAnswer(1, 8))}}, std::nullopt},
                  {1, Read(9), {{kLateMs, Frame(1, ReadAnswer(1, 9))}}, std::nullopt},
                  {1, Read(10), {{5, Frame(1, ReadAnswer(1, 10))}}, ReadAnswer(1, 10)}},
                 {},
                 kAnswerAllowanceMs},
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
        // Two different answers to the read in one burst: the first may be the answer to the request
        // before, whose own read took another frame, or the second an answer to another master not
        // heard. Neither is taken; the next read gets its own. Two alike are one answer, repeated.
        LineCase{"TwoDifferentAnswersAtOnce",
                 {{1,
                   Read(7),
                   {{5, Concat(Frame(1, ReadAnswer(1, 6)), Frame(1, ReadAnswer(1, 7)))}},
                   std::nullopt,
                   kMBOtherMaster},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)},
                  {1,
                   Read(9),
                   {{5, Concat(Frame(1, ReadAnswer(1, 9)), Frame(1, ReadAnswer(1, 9)))}},
                   ReadAnswer(1, 9)},
                  {1, Read(10), {{5, Frame(1, ReadAnswer(1, 10))}}, ReadAnswer(1, 10)}}},
        // A device that answers in kSlowMs: a frame of the read's shape that comes at once is taken (the
        // protocol tells it from nothing), but the device's own answer behind it is waited for before
        // the next read goes out, so that the reads after it are in step. A device that does answer at
        // once costs the next read that wait, and nothing else.
        LineCase{"AStrayAnswerMuchSoonerThanTheDevicesOwn",
                 {InStep(1),
                  InStep(2),
                  InStep(3),
                  StrayFirst(4, ReadAnswer(1, 99)),
                  InStep(5),
                  InStep(6),
                  {1, Read(7), {{0, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  InStep(8)},
                 {"COMM RX late reply of device 1 dropped"}},
        // The same behind the echo of an adapter: the echo tells when the request went out.
        LineCase{"AStrayAnswerMuchSoonerThanTheDevicesOwnOnAnEchoingLine",
                 {Echoed(InStep(1)), Echoed(InStep(2)), Echoed(InStep(3)),
                  Echoed(StrayFirst(4, ReadAnswer(1, 99))), Echoed(InStep(5)), Echoed(InStep(6)),
                  Echoed(InStep(7))},
                 {"COMM RX late reply of device 1 dropped"}},
        // A write on an echoing line answered with its copy at once and again in the device's own time:
        // the copy taken as the answer is timed as every answer is, so the device's own is waited out
        // and dropped, not taken by the next write.
        LineCase{"AStrayCopyOfAWriteOnAnEchoingLine",
                 {Echoed(Quick(1)), EchoedWriteInStep(), EchoedWriteInStep(), EchoedWriteInStep(),
                  EchoedWriteWithAStrayFirst(), EchoedWriteInStep()},
                 {"COMM RX late reply of device 1 dropped"}},
        // The device answers its input registers at once and its holding registers in kSlowMs: a stray of
        // the slow kind is known by that kind's own time, however fast the other kind is.
        LineCase{"AStrayOfASlowKindBesideAQuickKind",
                 {InStep(1), Quick(1), InStep(2), Quick(2), InStep(3), Quick(3),
                  StrayFirst(4, ReadAnswer(1, 99)), InStep(5), InStep(6), Quick(4)},
                 {"COMM RX late reply of device 1 dropped"}},
        // Device 2's late answer is still awaited when device 1 answers much sooner than it does: the
        // late answer keeps its place, and is known for what it is when it comes.
        LineCase{"ALateAnswerStaysAwaitedPastAnotherDevicesSoonAnswer",
                 {InStep(1),
                  InStep(2),
                  InStep(3),
                  {2, Read(4), {}, std::nullopt},
                  StrayFirst(5, ReadAnswer(1, 5)),
                  {2,
                   Read(6),
                   {{5, Frame(2, ReadAnswer(2, 6))}},
                   ReadAnswer(2, 6),
                   kMBTimeout,
                   false,
                   0,
                   Frame(2, ReadAnswer(2, 4))}},
                 {"COMM RX late reply of device 2 dropped"}},
        // On a line without echo a write answered twice leaves the line without echo: the next
        // write's answer is its answer, not an echo to drop.
        LineCase{"DuplicatedAnswerToAWrite",
                 {{1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {1, kWrite5, {{5, Frame(1, kWrite5)}, {6, Frame(1, kWrite5)}}, kWrite5},
                  {1, kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // An adapter repeats the request at once; the device answers a write well after that, on a
        // line whose echo is not known yet.
        // The first write on a line whose echo is not known yet: one read tells, and the write's answer
        // that comes meanwhile is its answer.
        LineCase{"EchoingAdapterSlowWriteAnswer",
                 {Probed({1, kWrite5, {LineEchoAction(), {kSlowMs, Frame(1, kWrite5)}}, kWrite5},
                         {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 5))}}),
                  {1, Read(8), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        LineCase{"EchoingAdapterWriteRefused",
                 {Probed({1, kWrite5, {LineEchoAction(), {kSlowMs, Frame(1, kRefusal)}}, kRefusal},
                         {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 5))}}),
                  {1, Read(8), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // Learnt from the echo of a read, kept when the port is configured again: a write to a
        // device that is not there then gets only its echo, which is no answer.
        LineCase{
            "LineEchoLearntAndKeptAcrossConfigure",
            {{1, Read(7), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
             Probed({2, kWrite5, {LineEchoAction()}, std::nullopt, kMBTimeout, true}, {LineEchoAction()}),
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
        // Device 2 answers after its time-out, two bytes at a time, while the next request waits to
        // go out: the line is waited for, and devices 1 and 3 get their own answers.
        LineCase{"LateDeviceThenTwoOthers",
                 {{2, Read(7), InPieces(Frame(2, ReadAnswer(2, 7)), kReplyTimeoutMs + 5, 10), std::nullopt},
                  {1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {3, Read(7), {{5, Frame(3, ReadAnswer(3, 7))}}, ReadAnswer(3, 7)}}},
        // The late acknowledgement is judged as the answer of the request it belongs to while the
        // device's next request waits for it (with the allowance of the late answers above).
        LineCase{
            "LateAcknowledgementBeforeTheIdentity",
            {{1, kSetValue, {{kLateMs, Frame(1, kAcknowledged)}}, std::nullopt},
             {1, DeviceRequest(kIdent), {{5, Frame(1, DeviceAnswer(1, kIdent))}}, DeviceAnswer(1, kIdent)}},
            {"COMM RX late reply of device 1 dropped"},
            kAnswerAllowanceMs},
        LineCase{"LateIdentityBeforeASetValue",
                 {{1, DeviceRequest(kIdent), {{kLateMs, Frame(1, DeviceAnswer(1, kIdent))}}, std::nullopt},
                  {1, kSetValue, {{5, Frame(1, kAcknowledged)}}, kAcknowledged}},
                 {"COMM RX late reply of device 1 dropped"},
                 kAnswerAllowanceMs},
        // A zero behind a read's answer of seven bytes makes a good eight-byte frame, here one that
        // would ask for 0x07xx registers, more than a request may: the answer and a stray byte (where
        // it makes a request, SerialLineFrames reads it two ways). Behind an identity whose length the
        // last one showed, it is a stray byte.
        LineCase{
            "AGoodReplyAndAStrayByte",
            {{1, Read(7), {{5, Concat(Frame(1, ReadAnswer(1, 7)), {0x00})}}, ReadAnswer(1, 7)},
             {1, DeviceRequest(kIdent), {{5, Frame(1, DeviceAnswer(1, kIdent))}}, DeviceAnswer(1, kIdent)},
             {1,
              DeviceRequest(kIdent),
              {{5, Concat(Frame(1, DeviceAnswer(1, kIdent)), {0x00})}},
              DeviceAnswer(1, kIdent)},
             {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        // Another master's request to device 9 just ahead of the answer.
        LineCase{
            "AnotherMastersRequestBeforeTheReply",
            {{1, Read(7), {{5, Concat(Frame(9, Read(3)), Frame(1, ReadAnswer(1, 7)))}}, ReadAnswer(1, 7)},
             {1,
              DeviceRequest(kIdent),
              {{5, Concat(Frame(9, DeviceRequest(kScan)), Frame(1, DeviceAnswer(1, kIdent)))}},
              DeviceAnswer(1, kIdent)},
             {1,
              DeviceRequest(kScan),
              {{5, Concat(Frame(9, Write(2, 3)), Frame(1, DeviceAnswer(1, kScan)))}},
              DeviceAnswer(1, kScan)},
             {1,
              Read(9),
              {{5, Concat(Concat(Frame(9, Read(3)), Frame(1, ReadAnswer(1, 9))), {0xFF})}},
              ReadAnswer(1, 9)},
             // The other master asks the same device after us: its request is no spoilt answer, and
             // the device answers in the order it was asked.
             {1,
              Read(10),
              {AfterOurs(kTheirsAfterOursMs, Frame(1, Read(3))),
               {kTheirsAfterOursMs + 35, Frame(1, ReadAnswer(1, 10))},
               {kTheirsAfterOursMs + 75, Frame(1, ReadAnswer(1, 3))}},
              ReadAnswer(1, 10)}}},
        // A second master polls our device with the quantity we read.
        // Its one answer may be to either request: none is taken. The next read goes out once their
        // request, which the device may have left unanswered, is past due.
        LineCase{
            "AnotherMasterPollsOurDevice",
            {WhenTheFarEndCameWithinTheReplyTimeout({1,
                                                     Read(11),
                                                     {{5, Concat(Frame(1, Read(4)),
                                                                 Frame(1, ReadAnswer(1, 4)))}},
                                                     std::nullopt,
                                                     kMBOtherMaster}),
             AfterTheirRequestIsPastDue({1, Read(12), {{5, Frame(1, ReadAnswer(1, 12))}}, ReadAnswer(1, 12)}),
             // Its request came while no request of ours waited; its answer comes after ours went
             // out, and ours after it.
             {1,
              Read(13),
              {{15, Frame(1, ReadAnswer(1, 5))}, {60, Frame(1, ReadAnswer(1, 13))}},
              ReadAnswer(1, 13),
              kMBTimeout,
              false,
              0,
              Frame(1, Read(5))},
             {1, Read(14), {{5, Frame(1, ReadAnswer(1, 14))}}, ReadAnswer(1, 14)}},
            {},
            kAnswerAllowanceMs},
        // A device pauses inside its reply (an adapter hands bytes over in packets) just after bytes
        // that end in a good CRC: a reply whose length the request or its last answer gives is whole.
        LineCase{
            "APauseInsideTheReplyAfterAGoodCrc",
            {InOneBurst({1, ReadThree(7), PausedAfterCrc(Frame(1, RequestLikeReadAnswer()), 8, 3),
                         RequestLikeReadAnswer()}),
             InOneBurst({1, ReadThree(7), PausedAfterCrc(Frame(1, RequestLikeReadAnswer()), 8, 8),
                         RequestLikeReadAnswer()}),
             {1, DeviceRequest(kScan), {{5, Frame(1, ScanWithCrcInside())}}, ScanWithCrcInside()},
             InOneBurst({1, DeviceRequest(kScan), PausedAfterCrc(Frame(1, ScanWithCrcInside()), 9, 3),
                         ScanWithCrcInside()}),
             InOneBurst({1, DeviceRequest(kScan), PausedAfterCrc(Frame(1, ScanWithCrcInside()), 9, 8),
                         ScanWithCrcInside()}),
             // A shorter answer than the last one is still taken, once the line is quiet.
             {1, DeviceRequest(kScan), {{5, Frame(1, DeviceAnswer(1, kScan))}}, DeviceAnswer(1, kScan)}}},
        // An echoing adapter is replaced by one that does not echo under the same port name, and back.
        LineCase{"AdapterSwappedBothWays",
                 {{1, Read(7), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8), kMBTimeout, true},
                  {1, kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5, kMBTimeout, false, kAnswersEndIt},
                  {1,
                   Read(9),
                   {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 9))}},
                   ReadAnswer(1, 9),
                   kMBTimeout,
                   true},
                  {1, kWrite6, {LineEchoAction(), {kSlowMs, Frame(1, kRefusal)}}, kRefusal}}},
        // The same swaps with writes first. To an echoing adapter: the echo of a write stands in front
        // of the device's refusal, in one burst or two, and the refusal is the answer.
        LineCase{"AdapterSwappedToEchoingWithWritesFirst",
                 {{1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {1, kWrite6, {LineEchoAction(), {2, Frame(1, kRefusal)}}, kRefusal, kMBTimeout, true},
                  AnsweredInTime(kWrite5, {LineEchoAction(), {5, Frame(1, kWrite5)}}, kWrite5)}},
        LineCase{
            "AdapterSwappedToEchoingRefusalInTheEchosBurst",
            {{1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
             {1, kWrite5, {{5, Concat(Frame(1, kWrite5), Frame(1, kRefusal))}}, kRefusal, kMBTimeout, true}}},
        // To a silent adapter: a frame in front of the write's answer that is not its copy shows that
        // the line does not echo; the next writes end with their answers. (A lone copy of a write on a
        // line known to echo stays its echo: see LineEchoLearntAndKeptAcrossConfigure.)
        LineCase{"AdapterSwappedToSilentWithWritesFirst",
                 {{1, Read(7), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  {1,
                   kWrite5,
                   {{5, Frame(2, ReadAnswer(2, 7))}, {10, Frame(1, kWrite5)}},
                   kWrite5,
                   kMBTimeout,
                   true,
                   kAnswersEndIt},
                  AnsweredInTime(kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6),
                  AnsweredInTime(kWrite5, {{5, Frame(1, kRefusal)}}, kRefusal)}},
        // Writes before any read: the first one teaches whether the line echoes, so that the next ones
        // end with their answers, not with their reply time-out.
        LineCase{"WritesFirstOnASilentLine",
                 {Probed({1, kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5}, {{5, Frame(1, ReadAnswer(1, 5))}}),
                  AnsweredInTime(kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6),
                  AnsweredInTime(kWrite5, {{5, Frame(1, kRefusal)}}, kRefusal),
                  AnsweredInTime(kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6)}},
        LineCase{"WritesFirstOnAnEchoingLine",
                 {{1, kWrite5, {LineEchoAction(), {5, Frame(1, kWrite5)}}, kWrite5},
                  AnsweredInTime(kWrite6, {LineEchoAction(), {5, Frame(1, kWrite6)}}, kWrite6),
                  AnsweredInTime(kWrite5, {LineEchoAction(), {5, Frame(1, kRefusal)}}, kRefusal),
                  // The device is gone: the echo alone is no answer.
                  Probed({1, kWrite6, {LineEchoAction()}, std::nullopt}, {LineEchoAction()})}},
        // A glitch byte before every reply teaches nothing of the echo: the read's answer still tells
        // that the line does not echo, and a write ends with its answer.
        LineCase{
            "AGlitchByteBeforeEveryReply",
            {{1, Read(7), {{5, Concat(kGlitch, Frame(1, ReadAnswer(1, 7)))}}, ReadAnswer(1, 7)},
             {1,
              kWrite6,
              {{5, Concat(kGlitch, Frame(1, kWrite6))}},
              kWrite6,
              kMBTimeout,
              false,
              kAnswersEndIt},
             {1, kWrite5, {{5, kGlitch}, {7, Frame(1, kWrite5)}}, kWrite5, kMBTimeout, false, kAnswersEndIt},
             {1, kSetValue, {{5, Concat(kGlitch, Frame(1, kAcknowledged))}}, kAcknowledged}}},
        // Mask writes answer with their own bytes, as single writes do: each is done when its copy comes,
        // on a line without echo and behind an adapter's echo; the first on a line whose echo is not
        // known yet is settled by one read.
        LineCase{"MaskWritesOnALineWithoutEcho",
                 {{1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)},
                  AnsweredInTime(MaskWrite(1), {{5, Frame(1, MaskWrite(1))}}, MaskWrite(1)),
                  AnsweredInTime(MaskWrite(2), {{5, Frame(1, MaskWrite(2))}}, MaskWrite(2)),
                  AnsweredInTime(MaskWrite(3), {{5, Frame(1, MaskWrite(3))}}, MaskWrite(3)),
                  AnsweredInTime(MaskWrite(4), {{5, Frame(1, MaskWrite(4))}}, MaskWrite(4)),
                  {1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)}}},
        LineCase{"MaskWritesBehindTheEcho",
                 {Echoed({1, Read(7), {{5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)}),
                  AnsweredInTime(MaskWrite(1), {LineEchoAction(), {5, Frame(1, MaskWrite(1))}}, MaskWrite(1)),
                  AnsweredInTime(MaskWrite(2), {LineEchoAction(), {5, Frame(1, MaskWrite(2))}}, MaskWrite(2)),
                  AnsweredInTime(MaskWrite(3), {LineEchoAction(), {5, Frame(1, MaskWrite(3))}}, MaskWrite(3)),
                  AnsweredInTime(MaskWrite(4), {LineEchoAction(), {5, Frame(1, MaskWrite(4))}}, MaskWrite(4)),
                  Echoed({1, Read(8), {{5, Frame(1, ReadAnswer(1, 8))}}, ReadAnswer(1, 8)})}},
        LineCase{"MaskWriteFirstOnTheLine",
                 {Probed({1, MaskWrite(1), {{5, Frame(1, MaskWrite(1))}}, MaskWrite(1)},
                         {{5, Frame(1, ReadAnswer(1, 4))}}),
                  AnsweredInTime(MaskWrite(2), {{5, Frame(1, MaskWrite(2))}}, MaskWrite(2))}},
        LineCase{
            "GarbageThenTheAnswer",
            {{1, Read(7), {{5, Concat({0xFF, 0x00, 0xFE}, Frame(1, ReadAnswer(1, 7)))}}, ReadAnswer(1, 7)}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The adapter of a line known to echo is swapped for one that does not, and writes come first: a
// write whose answer repeats it gets one copy back, which may be the echo (the device is not there) or
// its answer. One read of the device settles it: an echoing line repeats the read too.
const Bytes kCoilWrite = {0x05, 0x00, 0x03, 0xFF, 0x00};
const Bytes kCoilRead = {0x01, 0x01, 0x01};  // the answer to the read of that coil
const Bytes kBlockWrite = {0x10, 0x00, 0x05, 0x00, 0x01, 0x02, 0x00, 0x09};
const Bytes kBlockWritten = {0x10, 0x00, 0x05, 0x00, 0x01};

// The read of device 1 that makes the line known to echo.
LineStep EchoedRead() {
    return {1, Read(7), {LineEchoAction(), {5, Frame(1, ReadAnswer(1, 7))}}, ReadAnswer(1, 7)};
}
// A write of device 1 after the adapter was swapped (the port configured again), answered without echo
// and settled by the read that `probeFar` answers.
LineStep SwappedWrite(Bytes pdu, LineScript probeFar, bool done = true) {
    LineStep step{1, pdu, {{5, Frame(1, pdu)}}, std::nullopt, kMBTimeout, true, kAnswersEndIt};
    if (done) step.reply = pdu;
    return Probed(step, std::move(probeFar));
}

// A case whose reads that settle a write are answered in time, or get only their echo: the port's reply
// time-out is seconds long, which no step waits out, so that a far end a busy machine holds up still
// answers the read within it.
LineCase SettledInTime(LineCase c) {
    c.replyTimeoutMs = kLongReplyTimeoutMs;
    return c;
}

class EchoSwap : public ::testing::TestWithParam<LineCase> {};

// Every answer the far end gives in time may take seconds longer on a busy machine.
TEST_P(EchoSwap, AWriteTheDeviceDidIsDoneAndOneItDidNotFails) {
    LineCase c = GetParam();
    c.answerAllowanceMs = kAnswerAllowanceMs;
    RunLineCase(c);
}

INSTANTIATE_TEST_SUITE_P(
    CommNet, EchoSwap,
    ::testing::Values(
        // Five writes after the swap: the first ends with the settling read, the others with their answers.
        SettledInTime(LineCase{"ToSilentWithWritesOnly",
                               {EchoedRead(), SwappedWrite(kWrite5, {{5, Frame(1, ReadAnswer(1, 5))}}),
                                AnsweredInTime(kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6),
                                AnsweredInTime(Write(8, 3), {{5, Frame(1, Write(8, 3))}}, Write(8, 3)),
                                AnsweredInTime(kCoilWrite, {{5, Frame(1, kCoilWrite)}}, kCoilWrite),
                                AnsweredInTime(kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5)}}),
        // The read refused, or of a coil: any answer that is not its copy tells.
        SettledInTime(LineCase{"ToSilentReadRefused",
                               {EchoedRead(), SwappedWrite(kWrite6, {{5, Frame(1, {0x83, 0x02})}}),
                                AnsweredInTime(kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5)}}),
        SettledInTime(LineCase{"ToSilentCoilWrite",
                               {EchoedRead(), SwappedWrite(kCoilWrite, {{5, Frame(1, kCoilRead)}}),
                                AnsweredInTime(kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5)}}),
        // A block write's answer never repeats it: it tells at once, and the writes after it end with
        // their answers.
        SettledInTime(LineCase{
            "ToSilentBlockWriteFirst",
            {EchoedRead(),
             {1, kBlockWrite, {{5, Frame(1, kBlockWritten)}}, kBlockWritten, kMBTimeout, true, kAnswersEndIt},
             AnsweredInTime(kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6)}}),
        // The read's answer comes after its own wait: nothing came back, so the line does not echo; the
        // late answer is no answer to the same read asked next.
        LineCase{"ToSilentReadAnsweredLate",
                 {EchoedRead(),
                  Probed({1, kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5, kMBTimeout, true},
                         {{kLateMs, Frame(1, ReadAnswer(1, 5))}}),
                  {1, Read(5), {{5, Frame(1, {0x03, 0x02, 0x00, 0x2A})}}, Bytes{0x03, 0x02, 0x00, 0x2A}}}},
        // The read after it goes out once the second answer came, which no order could tell from its own.
        SettledInTime(LineCase{
            "ToSilentReadAnsweredTwice",
            {EchoedRead(),
             SwappedWrite(kWrite5, {{5, Frame(1, ReadAnswer(1, 5))}, {6, Frame(1, ReadAnswer(1, 5))}}),
             AfterTheFarEndIsDone(
                 {1, Read(5), {{5, Frame(1, {0x03, 0x02, 0x00, 0x2A})}}, Bytes{0x03, 0x02, 0x00, 0x2A}})}}),
        // Another device's frame comes back in place of the read's answer: no copy, no echo. (The next
        // request to device 1 waits for the read's answer, which may still come.)
        LineCase{"ToSilentReadAnsweredByAnotherDevice",
                 {EchoedRead(),
                  Probed({1, kWrite5, {{5, Frame(1, kWrite5)}}, kWrite5, kMBTimeout, true},
                         {{5, Frame(2, ReadAnswer(2, 5))}}),
                  {1, kWrite6, {{5, Frame(1, kWrite6)}}, kWrite6}}},
        // The device is not there: the echo of the write and of the read, and the write fails after its
        // reply time-out and the echo; so on a line whose echo is not known yet, and behind another
        // device's late answer.
        SettledInTime(LineCase{
            "EchoingLineMissingDevice",
            {EchoedRead(),
             Probed({2, kWrite5, {LineEchoAction()}, std::nullopt, kMBTimeout, false, kAnswersEndIt},
                    {LineEchoAction()}),
             AnsweredInTime(kWrite6, {LineEchoAction(), {5, Frame(1, kWrite6)}}, kWrite6)}}),
        // (First on the line, the read waits out its reply time-out behind its echo.)
        LineCase{"EchoingLineMissingDeviceFirst",
                 {Probed({2, kWrite5, {LineEchoAction()}, std::nullopt}, {LineEchoAction()}),
                  AnsweredInTime(kWrite6, {LineEchoAction(), {5, Frame(1, kWrite6)}}, kWrite6)}},
        LineCase{"EchoingLineMissingDeviceReadBehindAnotherDevice",
                 {EchoedRead(), Probed({2, kCoilWrite, {LineEchoAction()}, std::nullopt},
                                       {{0, Frame(3, ReadAnswer(3, 5))}, LineEchoAction()})}},
        // And back to an echoing adapter: the write's echo with the device's refusal behind it, as soon
        // as the device answered before.
        SettledInTime(LineCase{
            "ToSilentAndBack",
            {EchoedRead(),
             SwappedWrite(kWrite5, {{5, Frame(1, ReadAnswer(1, 5))}}),
             {1, kWrite6, {LineEchoAction(), {5, Frame(1, kRefusal)}}, kRefusal, kMBTimeout, true},
             AnsweredInTime(kWrite5, {LineEchoAction(), {5, Frame(1, kWrite5)}}, kWrite5)}})),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The device answers the settling read twice, and the second answer begins to arrive just as the first
// was taken: the read is judged once that burst has ended, so the write is done, however soon after the
// first the second came in.
class SecondAnswerAsTheReadEnds : public CountingCommNet {
public:
    SecondAnswerAsTheReadEnds(PtyPair& pty, Bytes secondAnswer)
        : pty_(pty), second_(std::move(secondAnswer)) {}
    bool SecondAnswerWritten() const { return written_; }

protected:
    void SettlingReadEnded() override {
        // Its first character is on the line now, as the port tells it; the rest follows.
        OnFirstChar();
        written_ = pty_.WriteMaster(second_);
    }

private:
    PtyPair& pty_;
    Bytes second_;
    bool written_ = false;
};

TEST(CommNet, ASettlingReadAnsweredTwiceIsJudgedOnceTheSecondAnswerEnded) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    const Bytes readAnswer = Frame(1, ReadAnswer(1, 5));
    ScriptedLinePeer far(pty, {EchoedRead().far, {{5, Frame(1, kWrite5)}}, {{5, readAnswer}}});
    ASSERT_TRUE(far.Start());
    SecondAnswerAsTheReadEnds net(pty, readAnswer);
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    const Bytes read = Read(7);
    RefHolder<MBResult> echoed =
        SendDeviceRequest(&net, 1, read.data(), static_cast<int32_t>(read.size()), 0);
    ASSERT_EQ(echoed->Status(), kMBComplete) << echoed->ErrorText();
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');  // the adapter swapped
    RefHolder<MBResult> written =
        SendDeviceRequest(&net, 1, kWrite5.data(), static_cast<int32_t>(kWrite5.size()), 0);
    EXPECT_TRUE(net.SecondAnswerWritten()) << "the settling read was not sent";
    ASSERT_EQ(written->Status(), kMBComplete) << written->ErrorText();
    EXPECT_EQ(Bytes(written->Pdu(), written->Pdu() + written->PduLength()), kWrite5);
}

}  // namespace

namespace {

// A transport whose receive thread can be held, after it has handed over a burst, until the test lets
// it read on: as a loaded machine holds it off.
class HeldReceiveNet : public CommNetImpl {
public:
    ~HeldReceiveNet() override {
        Release();
        Close();
    }
    void HoldAfterNextBurst() {
        std::lock_guard<std::mutex> guard(lock_);
        holdNext_ = true;
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        holdNext_ = false;
        held_ = false;
        changed_.notify_all();
    }
    void OnData(const uint8_t* data, uint32_t count) override {
        CommNetImpl::OnData(data, count);
        std::unique_lock<std::mutex> guard(lock_);
        if (!holdNext_) return;
        holdNext_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !held_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool held_ = false;
};

// Waits up to 10 s for what another thread or the kernel does; false when it did not happen.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A device answers twice; the duplicate comes while the receive thread is held off, so it waits in the
// line when the next request is due: the duplicate, which has the next answer's shape, never answers it.
TEST(CommNet, ADuplicateLeftInTheLineNeverAnswersTheNextRequest) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    const Bytes duplicate = Frame(1, ReadAnswer(1, 7)), answer = Frame(1, ReadAnswer(1, 8));
    ScriptedLinePeer far(pty, {{{5, duplicate}}, {{5, answer}}});
    ASSERT_TRUE(far.Start());
    HeldReceiveNet net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');

    net.HoldAfterNextBurst();
    const Bytes first = Read(7);
    RefHolder<MBResult> answered(net.Transact(1, first.data(), static_cast<int32_t>(first.size()), 1, 0));
    ASSERT_EQ(answered->Status(), kMBComplete) << answered->ErrorText();
    ASSERT_TRUE(net.WaitUntilHeld());
    pty.WriteMaster(duplicate);
    ASSERT_TRUE(WaitFor([&] { return pty.PendingAtSlave() >= duplicate.size(); }));

    // The bytes the line holds are a burst that has begun: the request waits for the receive thread
    // to take them, and goes out once they are dropped.
    auto next = std::async(std::launch::async, [&net] {
        const Bytes request = Read(8);
        return RefHolder<MBResult>(
            net.Transact(1, request.data(), static_cast<int32_t>(request.size()), 1, 2000));
    });
    net.Release();
    RefHolder<MBResult> result = next.get();
    ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), ReadAnswer(1, 8));
    far.Stop();
}

}  // namespace
