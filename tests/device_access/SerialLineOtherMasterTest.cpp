// Another master on the serial line asks our device for registers of the same shape as ours, so that
// its answer fits our request as well as ours does. The device answers in the order it was asked; the
// frames come in every order (their request before ours or after it, apart or in one burst, behind our
// answer, never answered) and a request gets its own answer only where that order proves it, and
// otherwise fails as asked by another master. The read after each case gets its own answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;

// We read registers 7-8 of device 1, which hold 1007 and 1008.
const Bytes kOurs = {0x03, 0x00, 0x07, 0x00, 0x02};
const Bytes kOurAnswer = {0x03, 0x04, 0x03, 0xEF, 0x03, 0xF0};
// The other master reads registers 500-501, which hold 1500 and 1501.
const Bytes kTheirs = Frame(1, {0x03, 0x01, 0xF4, 0x00, 0x02});
const Bytes kTheirAnswer = Frame(1, {0x03, 0x04, 0x05, 0xDC, 0x05, 0xDD});
// A third master reads registers 600-601, which hold 1600 and 1601.
const Bytes kThirds = Frame(1, {0x03, 0x02, 0x58, 0x00, 0x02});
const Bytes kThirdAnswer = Frame(1, {0x03, 0x04, 0x06, 0x40, 0x06, 0x41});
// The other master reads three registers: an answer of another shape than ours.
const Bytes kTheirsOfThree = Frame(1, {0x03, 0x01, 0xF4, 0x00, 0x03});
const Bytes kTheirAnswerOfThree = Frame(1, {0x03, 0x06, 0x05, 0xDC, 0x05, 0xDD, 0x05, 0xDE});
// The read after each case: registers 9-10, which hold 1009 and 1010.
const Bytes kNext = {0x03, 0x00, 0x09, 0x00, 0x02};
const Bytes kNextAnswer = {0x03, 0x04, 0x03, 0xF1, 0x03, 0xF2};

Bytes Ours() {
    return Frame(1, kOurAnswer);
}

LineStep Answered(LineScript far, Bytes before = {}) {
    return {1, kOurs, std::move(far), kOurAnswer, kMBTimeout, false, 0, std::move(before)};
}
LineStep NotTaken(LineScript far, Bytes before = {}) {
    return WhenTheFarEndCameWithinTheReplyTimeout(
        {1, kOurs, std::move(far), std::nullopt, kMBOtherMaster, false, 0, std::move(before)});
}
LineStep WithinTheReceiveDelay(LineStep step) {
    step.timingHeld = TheFarEndCameWithinTheReceiveDelay;
    return step;
}
LineStep TheNextRead() {
    return {1, kNext, {{3, Frame(1, kNextAnswer)}}, kNextAnswer};
}

LineStep TheNextReadAfterTheirTurn() {
    return AfterTheirRequestIsPastDue(TheNextRead());
}

LineCase Case(const char* name, LineStep step) {
    LineStep next = step.reply ? TheNextRead() : TheNextReadAfterTheirTurn();
    return {name, {std::move(step), std::move(next)}, {}, kAnswerAllowanceMs};
}

// The latency timer of an adapter that hands bytes over late.
constexpr int32_t kSlowAdapterDelayMs = 250;

// Reads of 17-24 coils or inputs are answered in eight bytes, a read request's length: another master's
// read of coils (inputs) from 768 on reads as our answer, and our answer may read as such a request. We
// read 24 points from 0; the device's answer `A5 5A 0F` would ask for more points than a read may.
Bytes OurPointsRead(uint8_t function) {
    return {function, 0x00, 0x00, 0x00, 0x18};
}
Bytes OurPointsAnswer(uint8_t function) {
    return {function, 0x03, 0xA5, 0x5A, 0x0F};
}
// Their read of 256 points from 768 on (`01 01 03 00 01 00`, our answer's shape), and its answer.
Bytes TheirPointsReadOf768(uint8_t function) {
    return Frame(1, {function, 0x03, 0x00, 0x01, 0x00});
}
Bytes TheirAnswerOf256Points(uint8_t function) {
    Bytes pdu = {function, 0x20};
    pdu.resize(34, 0x3C);
    return Frame(1, pdu);
}
// Their read of 24 points from 784 on: as our answer's shape, and answered as ours is.
const Bytes kTheirPointsReadOf784 = Frame(1, {0x01, 0x03, 0x10, 0x00, 0x18});
const Bytes kTheirPointsAnswer = Frame(1, {0x01, 0x03, 0x11, 0x22, 0x33});

// Another master's read of device 2, put on the line before the first request of a case where a frame
// of the other master's may read as our answer: only on a line where another master has shown itself is
// such a frame of ours taken for one's request.
const Bytes kAnotherMasterShown = Frame(2, {0x03, 0x00, 0x01, 0x00, 0x01});

LineStep PointsRead(uint8_t function, LineScript far, Bytes before = kAnotherMasterShown) {
    return {1, OurPointsRead(function), std::move(far), OurPointsAnswer(function), kMBTimeout, false,
            0, std::move(before)};
}
LineCase PointsCase(const char* name, std::vector<LineStep> steps) {
    steps.push_back(TheNextRead());
    return {name, std::move(steps), {}, kAnswerAllowanceMs};
}
LineCase TheirPointsReadInOurWait(const char* name, uint8_t function) {
    return PointsCase(name,
                      {PointsRead(function, {AfterOurs(kTheirsAfterOursMs, TheirPointsReadOf768(function)),
                                             {kTheirsAfterOursMs + 3, Frame(1, OurPointsAnswer(function))},
                                             {kTheirsAfterOursMs + 6, TheirAnswerOf256Points(function)}})});
}
// The same, the device answering theirs first: their request, its answer, then ours.
LineCase TheirPointsReadAnsweredFirstInOurWait(const char* name, uint8_t function) {
    return PointsCase(
        name, {PointsRead(function, {AfterOurs(kTheirsAfterOursMs, TheirPointsReadOf768(function)),
                                     {kTheirsAfterOursMs + 3, TheirAnswerOf256Points(function)},
                                     {kTheirsAfterOursMs + 6, Frame(1, OurPointsAnswer(function))}})});
}
// Our answer whose bytes read as a read of 5 coils from 768 on as well.
const Bytes kOurAnswerThatReadsAsARequest = {0x01, 0x03, 0x00, 0x00, 0x05};
const std::string kTakenOnceTheDeviceStayedQuiet =
    "COMM RX device 1 said nothing after the frame that read as its answer and as a request of another "
    "master until the reply time-out: it was the answer";
LineStep PointsNotTaken(LineScript far) {
    LineStep step = PointsRead(0x01, std::move(far));
    step.reply = std::nullopt;
    step.failure = kMBOtherMaster;
    return WhenTheFarEndCameWithinTheReplyTimeout(step);
}
// A read of 5 coils, whose answer would answer their request too had it been one.
const Bytes kFiveCoilsRead = {0x01, 0x00, 0x00, 0x00, 0x05};
const Bytes kFiveCoilsAnswer = {0x01, 0x01, 0x15};
LineStep TheNextReadOfFiveCoils() {
    return {1, kFiveCoilsRead, {{3, Frame(1, kFiveCoilsAnswer)}}, kFiveCoilsAnswer};
}
LineStep TakenOnceTheDeviceStaysQuiet(LineScript far) {
    LineStep step = PointsRead(0x01, std::move(far));
    step.reply = kOurAnswerThatReadsAsARequest;
    return WhenTheFarEndCameWithinTheReplyTimeout(step);
}
// Another master writes a register of our device while our answer that reads as a request is held: the
// write and its answer tell nothing of the held frame.
const Bytes kTheirWrite = Frame(1, {0x06, 0x00, 0x30, 0x00, 0x07});

class OtherMasterOnTheLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OtherMasterOnTheLine, NoAnswerIsTakenThatTheOrderDoesNotProveOurs) {
    RunLineCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    CommNet, OtherMasterOnTheLine,
    ::testing::Values(
        // Ours first: the first of the two answers is ours.
        Case("OursFirst", Answered({AfterOurs(kTheirsAfterOursMs, kTheirs),
                                    {kTheirsAfterOursMs + 3, Ours()},
                                    {kTheirsAfterOursMs + 6, kTheirAnswer}})),
        Case("OursFirstInOneBurst",
             Answered({AfterOurs(kTheirsAfterOursMs, Concat(Concat(kTheirs, Ours()), kTheirAnswer))})),
        Case("OursFirstTheirRequestAndOurAnswerInOneBurst",
             Answered({AfterOurs(kTheirsAfterOursMs, Concat(kTheirs, Ours())),
                       {kTheirsAfterOursMs + 6, kTheirAnswer}})),
        // One answer to the two requests: the device passed over one of them, and nothing tells which.
        Case("OursFirstTheirsNeverAnswered",
             NotTaken({AfterOurs(kTheirsAfterOursMs, kTheirs), {kTheirsAfterOursMs + 3, Ours()}})),
        Case("OursFirstOursNeverAnswered",
             NotTaken({AfterOurs(kTheirsAfterOursMs, kTheirs), {kTheirsAfterOursMs + 3, kTheirAnswer}})),
        Case("OursFirstOneAnswerInTheBurstOfTheirRequest",
             NotTaken({AfterOurs(kTheirsAfterOursMs, Concat(kTheirs, Ours()))})),
        // Theirs first, seen while no request of ours waited: the second answer is ours.
        Case("TheirsFirst", Answered({{3, kTheirAnswer}, {6, Ours()}}, kTheirs)),
        Case("TheirsFirstBothAnswersInOneBurst", Answered({{3, Concat(kTheirAnswer, Ours())}}, kTheirs)),
        Case("TheirsFirstOneAnswer", NotTaken({{3, kTheirAnswer}}, kTheirs)),
        Case("TheirsFirstAndAnsweredBeforeOursWentOut",
             Answered({{3, Ours()}}, Concat(kTheirs, kTheirAnswer))),
        // Two other masters, one before ours and one after: the second of three answers is ours.
        Case("AnotherBeforeAndAThirdAfter", Answered({AfterOurs(kTheirsAfterOursMs, kThirds),
                                                      {kTheirsAfterOursMs + 3, kTheirAnswer},
                                                      {kTheirsAfterOursMs + 6, Ours()},
                                                      {kTheirsAfterOursMs + 9, kThirdAnswer}},
                                                     kTheirs)),
        Case("AnotherBeforeAndAThirdAfterOneAnswerMissing", NotTaken({AfterOurs(kTheirsAfterOursMs, kThirds),
                                                                      {kTheirsAfterOursMs + 3, kTheirAnswer},
                                                                      {kTheirsAfterOursMs + 6, Ours()}},
                                                                     kTheirs)),
        // An answer of another shape than ours is never ours, nor is ours theirs.
        Case("TheirsOfAnotherShapeAnsweredFirst", Answered({AfterOurs(kTheirsAfterOursMs, kTheirsOfThree),
                                                            {kTheirsAfterOursMs + 3, kTheirAnswerOfThree},
                                                            {kTheirsAfterOursMs + 6, Ours()}})),
        Case("TheirsOfAnotherShapeAnsweredLater",
             Answered({AfterOurs(kTheirsAfterOursMs, kTheirsOfThree), {kTheirsAfterOursMs + 3, Ours()}})),
        // Their request stands behind our answer in its burst, as an adapter that hands bytes over in
        // packets delivers it: remembered, so that its answer does not answer the next read.
        LineCase{"TheirRequestBehindOurAnswer",
                 {Answered({{3, Concat(Ours(), kTheirs)}}),
                  {1, kNext, {{3, kTheirAnswer}, {6, Frame(1, kNextAnswer)}}, kNextAnswer},
                  TheNextRead()}},
        LineCase{"TheirRequestBehindOurAnswerNeverAnswered",
                 {Answered({{3, Concat(Ours(), kTheirs)}}),
                  {1, kNext, {{3, Frame(1, kNextAnswer)}}, std::nullopt, kMBOtherMaster},
                  TheNextRead()}},
        LineCase{"TheirRequestAndItsAnswerBehindOurAnswer",
                 {Answered({{3, Concat(Concat(Ours(), kTheirs), kTheirAnswer)}}), TheNextRead()}},
        // Their request comes in right after ours went out: the line's delay may have held back a request
        // sent before ours, so the device's first answer may be theirs. How soon that is grows with the
        // Modbus gap of a slow line: 128 ms at 300 baud, long beside a loaded machine's stalls; at 1200
        // baud 29 ms, and their request 45 ms after ours is after it.
        LineCase{"TheirsComeRightAfterOurs",
                 {NotTaken({{0, kTheirs}, {40, kTheirAnswer}, {80, Ours()}}), TheNextRead()},
                 {},
                 kAnswerAllowanceMs,
                 300},
        // On a fast line a USB adapter's latency timer holds bytes back longer than the Modbus gap: here
        // one that holds them up to 250 ms. Their request must reach the transport within that delay: a
        // run in which the far end or the receive thread was held up longer (their request then came
        // after ours beyond doubt) is run again.
        LineCase{"TheirsComeWithinAnAdaptersDelay",
                 {WithinTheReceiveDelay(NotTaken({{5, kTheirs}, {10, kTheirAnswer}, {15, Ours()}})),
                  TheNextReadAfterTheirTurn()},
                 {},
                 kAnswerAllowanceMs,
                 19200,
                 kSlowAdapterDelayMs},
        LineCase{"TheirsComeAfterTheGap",
                 {Answered({AfterOurs(45, kTheirs), {85, Ours()}, {125, kTheirAnswer}}), TheNextRead()},
                 {},
                 kAnswerAllowanceMs,
                 1200},
        // Another master asks the very same as we did. Behind our answer its request is no echo of ours:
        // its answer, come after our next read went out, is not that read's.
        LineCase{"TheirSameRequestBehindOurAnswer",
                 {Answered({{3, Concat(Ours(), Frame(1, kOurs))}}),
                  {1, kNext, {{3, Ours()}, {6, Frame(1, kNextAnswer)}}, kNextAnswer},
                  TheNextRead()}},
        // Their request comes 10 ms after ours, on the line before our next read: that read goes out once
        // the far end has put it there, however late a busy machine runs the far end.
        LineCase{"TheirSameRequestAfterOurAnswer",
                 {Answered({{3, Ours()}, {10, Frame(1, kOurs)}}),
                  AfterTheFarEndIsDone({1, kNext, {{3, Ours()}, {6, Frame(1, kNextAnswer)}}, kNextAnswer}),
                  TheNextRead()},
                 {},
                 kAnswerAllowanceMs},
        // In our turn, on a line known not to echo, and after the echo of an echoing line: either of the
        // two equal answers tells what we asked, and the one still due when our next read goes out is
        // not that read's.
        LineCase{"TheirSameRequestInOurTurn",
                 {TheNextRead(),
                  Answered({{1, Frame(1, kOurs)}, {4, Ours()}}),
                  {1, kNext, {{3, Ours()}, {6, Frame(1, kNextAnswer)}}, kNextAnswer},
                  TheNextRead()},
                 {},
                 kAnswerAllowanceMs},
        LineCase{"TheirSameRequestAfterTheEcho",
                 {{1, kNext, {LineEchoAction(), {3, Frame(1, kNextAnswer)}}, kNextAnswer},
                  // The device is slow to answer theirs: our next read goes out before it does.
                  Answered({LineEchoAction(), {1, Frame(1, kOurs)}, {4, Ours()}, {80, Ours()}}),
                  {1, kNext, {LineEchoAction(), {3, Frame(1, kNextAnswer)}}, kNextAnswer}},
                 {},
                 kAnswerAllowanceMs},
        // Their read of points from 768 on comes in our wait: a request, though its bytes answer ours.
        TheirPointsReadInOurWait("TheirCoilReadOf768InOurWait", 0x01),
        TheirPointsReadInOurWait("TheirInputReadOf768InOurWait", 0x02),
        TheirPointsReadAnsweredFirstInOurWait("TheirCoilReadOf768AnsweredFirstInOurWait", 0x01),
        TheirPointsReadAnsweredFirstInOurWait("TheirInputReadOf768AnsweredFirstInOurWait", 0x02),
        // Their read answered, ours not: the device spoke after the bytes that read as our answer, so
        // they were their request, and no answer is ours.
        Case("TheirCoilReadOf768InOurWaitOursNeverAnswered",
             PointsNotTaken({AfterOurs(kTheirsAfterOursMs, TheirPointsReadOf768(0x01)),
                             {kTheirsAfterOursMs + 3, TheirAnswerOf256Points(0x01)}})),
        // Their 24-point read came before ours, after a read of ours of that shape was answered: a request
        // asked first, whose answer comes first.
        PointsCase("TheirCoilReadOfOurShapeBeforeOurs",
                   {PointsRead(0x01, {{3, Frame(1, OurPointsAnswer(0x01))}}),
                    PointsRead(0x01, {{3, kTheirPointsAnswer}, {6, Frame(1, OurPointsAnswer(0x01))}},
                               kTheirPointsReadOf784)}),
        // Our answer alone, whose bytes read as a read of 5 coils from 768 on as well: had it been their
        // request, the device's answer to ours would have followed it. Nothing of the device did until
        // the reply time-out (another device's frame tells nothing of it), so it is ours. It came late,
        // so that a request of theirs would still be due when the next read goes out: none is left.
        LineCase{
            "OurCoilAnswerThatReadsAsARequestTooAlone",
            {TakenOnceTheDeviceStaysQuiet({{kReplyTimeoutMs / 2, Frame(1, kOurAnswerThatReadsAsARequest)}}),
             TheNextReadOfFiveCoils()},
            {kTakenOnceTheDeviceStayedQuiet}},
        // The device sends that answer twice: as a repeat, or as our answer behind their request of the
        // same bytes, it is the answer.
        Case("OurCoilAnswerThatReadsAsARequestTooSentTwice",
             TakenOnceTheDeviceStaysQuiet({{3, Frame(1, kOurAnswerThatReadsAsARequest)},
                                           {6, Frame(1, kOurAnswerThatReadsAsARequest)}})),
        LineCase{"OurCoilAnswerThatReadsAsARequestTooThenTheirWrite",
                 {TakenOnceTheDeviceStaysQuiet({{3, Frame(1, kOurAnswerThatReadsAsARequest)},
                                                AfterOurs(kTheirsAfterOursMs, kTheirWrite),
                                                {kTheirsAfterOursMs + 6, kTheirWrite}}),
                  AfterTheirRequestIsPastDue(TheNextReadOfFiveCoils())},
                 {kTakenOnceTheDeviceStayedQuiet}},
        LineCase{"OurCoilAnswerThatReadsAsARequestTooThenAnotherDevicesFrame",
                 {TakenOnceTheDeviceStaysQuiet({{3, Frame(1, kOurAnswerThatReadsAsARequest)},
                                                {6, Frame(2, kOurAnswer)}}),
                  TheNextRead()},
                 {kTakenOnceTheDeviceStayedQuiet},
                 kAnswerAllowanceMs}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace serial_line_steps;

// A request of another master comes in after the line was found quiet, before ours is written: the
// transport takes it in our turn, yet it was on the line first.
class RequestComesJustBeforeOurs : public CountingCommNet {
public:
    explicit RequestComesJustBeforeOurs(PtyPair& pty) : pty_(pty) {}
    void PutBeforeNextRequest(Bytes frame) { before_ = std::move(frame); }
    bool Put() const { return put_; }

protected:
    // Called after the line was found quiet, just before the request is written.
    bool BaudRateTimesTheLine() override {
        if (!before_.empty()) put_ = PutOnTheLine(pty_, *this, before_);
        before_.clear();
        return CountingCommNet::BaudRateTimesTheLine();
    }

private:
    PtyPair& pty_;
    Bytes before_;
    bool put_ = false;
};

// Theirs reads registers as ours does, or reads 24 coils from 784 on: bytes that are also an answer to
// our read of 24 coils. Either came before ours went out, so it is no answer of ours.
TEST(CommNet, ARequestOfAnotherMasterTakenBeforeOursWentOutWasAskedFirst) {
    const struct {
        const char* what;
        Bytes ours, ourAnswer, theirs, theirAnswer;
    } cases[] = {
        {"their register read", kOurs, kOurAnswer, kTheirs, kTheirAnswer},
        {"their coil read that reads as our answer", OurPointsRead(0x01), OurPointsAnswer(0x01),
         kTheirPointsReadOf784, kTheirPointsAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        // The device answers theirs, then ours.
        ScriptedLinePeer far(
            pty, {{{3, c.theirAnswer}, {6, Frame(1, c.ourAnswer)}}, {{3, Frame(1, kNextAnswer)}}});
        ASSERT_TRUE(far.Start());
        RequestComesJustBeforeOurs net(pty);
        net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
        net.PutBeforeNextRequest(c.theirs);
        for (const auto& [pdu, answer] : {std::pair{c.ours, c.ourAnswer}, std::pair{kNext, kNextAnswer}}) {
            RefHolder<MBResult> result =
                SendDeviceRequest(&net, 1, pdu.data(), static_cast<int32_t>(pdu.size()), 0);
            ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
            EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), answer);
        }
        EXPECT_TRUE(net.Put()) << "the transport did not take their request in time";
        far.Stop();
    }
}

}  // namespace

namespace {

using namespace serial_line_steps;

// A device alone on the line answers reads of 17-24 coils or inputs. Where the answer's bytes read as
// a read of 1-2000 points from 768 on as well (its second and third data bytes 0x0001-0x07D0), as
// mostly-off inputs make them, it is still the answer: no other master has shown itself on the line.
// Every answer is taken as soon as it came, with no word of another master: the transport tells when it
// weighs a frame as a request of another master, and when it took one for the answer only at the reply
// time-out. One answer of each kind for every point count and both functions, the data's last byte
// holding only the points read. Each read may take seconds longer than its reply time-out, so that a
// far end a busy machine holds up still answers; an answer held to the time-out ends the run at once.
TEST(CommNet, ALoneDevicesAnswersThatReadAsRequestsTooAreTakenAtOnce) {
    struct Read {
        Bytes pdu, answer;
        bool readsAsRequest;
    };
    std::vector<Read> reads;
    for (uint8_t function : {0x01, 0x02}) {
        for (int points = 17; points <= 24; ++points) {
            const auto lastByte = static_cast<uint8_t>(1 << (points - 17));
            const auto first = static_cast<uint8_t>(points * 37);
            for (bool asRequest : {true, false}) {
                // As a request: 0x0001-0x0701 points; otherwise more than a read may ask.
                const uint8_t middle = asRequest ? static_cast<uint8_t>(points - 17) : 0xA0;
                reads.push_back({{function, 0x00, 0x10, 0x00, static_cast<uint8_t>(points)},
                                 {function, 0x03, first, middle, lastByte},
                                 asRequest});
            }
        }
    }
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (const Read& read : reads) scripts.push_back({{3, Frame(1, read.answer)}});
    ScriptedLinePeer far(pty, scripts);
    ASSERT_TRUE(far.Start());
    RecordingMsgMgr msgs;
    CountingCommNet net;
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    int dropped = 0;
    std::vector<int64_t> asRequestMs, otherMs;
    for (const Read& read : reads) {
        SCOPED_TRACE(::testing::PrintToString(read.answer));
        RefHolder<MBResult> result = SendDeviceRequest(
            &net, 1, read.pdu.data(), static_cast<int32_t>(read.pdu.size()), kAnswerEndsItAllowanceMs);
        const auto ended = std::chrono::steady_clock::now();
        if (result->Status() != kMBComplete ||
            Bytes(result->Pdu(), result->Pdu() + result->PduLength()) != read.answer) {
            ++dropped;
            ADD_FAILURE() << "not taken: " << result->ErrorText();
        }
        int othersTold = 0, heldToTheTimeOut = 0;
        for (const MsgRecord& record : msgs.Records()) {
            const std::string text = record.text;
            othersTold += text.find("another master") != std::string::npos;
            heldToTheTimeOut += text.find("until the reply time-out") != std::string::npos;
        }
        ASSERT_EQ(othersTold, 0) << "a line with one master was told of another";
        ASSERT_EQ(heldToTheTimeOut, 0) << "the answer was held until the reply time-out";
        // How long after the answer began the request ended: recorded, not bound.
        const std::optional<CountingCommNet::TimePoint> answerBegan = net.FirstBurstStartAfterTheRequest();
        ASSERT_TRUE(answerBegan) << "no answer came";
        (read.readsAsRequest ? asRequestMs : otherMs)
            .push_back(std::chrono::duration_cast<std::chrono::milliseconds>(ended - *answerBegan).count());
    }
    far.Stop();
    EXPECT_EQ(dropped, 0);
    const auto summary = [](std::vector<int64_t> ms) {
        std::sort(ms.begin(), ms.end());
        return std::to_string(ms.front()) + "/" + std::to_string(ms[ms.size() / 2]) + "/" +
               std::to_string(ms.back()) + " ms";
    };
    RecordProperty("as_request_min_median_max", summary(asRequestMs));
    RecordProperty("others_min_median_max", summary(otherMs));
    std::printf("%zu answers that read as requests too, from their start: %s; %zu others: %s\n",
                asRequestMs.size(), summary(asRequestMs).c_str(), otherMs.size(), summary(otherMs).c_str());
}

}  // namespace

namespace {

using namespace serial_line_steps;

// A slow line, whose Modbus gap (29 ms) a busy machine seldom stretches a 1 ms pause past.
constexpr int32_t kSlowLineBaud = 1200;

// The transport, counting the zero bytes that came alone the Modbus gap or more after the bytes before
// them began (handed over at once): a busy machine held the far end back, and the line carried a frame
// of our answer's shape and then a stray byte.
class ZeroCountingCommNet : public CountingCommNet {
public:
    void OnFirstChar() override {
        burstBeforeAt_ = burstAt_;
        burstAt_ = std::chrono::steady_clock::now();
        CountingCommNet::OnFirstChar();
    }
    void OnData(const uint8_t* data, uint32_t count) override {
        if (count == 1 && data[0] == 0 &&
            burstAt_ - burstBeforeAt_ >= std::chrono::nanoseconds(ModbusGapNs(kSlowLineBaud, 10)))
            loneZeros_.fetch_add(1);
        CountingCommNet::OnData(data, count);
    }
    int LoneZeros() const { return loneZeros_.load(); }

private:
    std::atomic<int> loneZeros_{0};
    // When the last two bursts began; read on the receive thread only.
    std::chrono::steady_clock::time_point burstAt_{}, burstBeforeAt_{};
};

// Another master reads 116 registers from 512 of our device inside each of our one-register reads. Its
// request's first seven bytes are a good answer to our read (its CRC ends in 0x00), and the line hands
// them over first, the zero a moment later; then comes our device's own answer, and then its 232-byte
// answer to the other master. The first such read on a line that has shown nothing may take the
// request's bytes (on a line with one master an answer ends at once); by then the device has sent a
// second, different answer to that read and an answer to a request we never made, and the line knows
// another master: no later read takes anything but its own answer.
TEST(CommNet, AnotherMastersRequestThatReadsAsOurAnswerIsTakenAtMostOnce) {
    // Their request, for a device whose address makes its CRC end in 0x00.
    Bytes theirs;
    for (int device = 1; device <= 247 && theirs.empty(); ++device) {
        const Bytes frame = Frame(static_cast<uint8_t>(device), {0x03, 0x02, 0x00, 0x00, 0x74});
        if (frame.back() == 0x00) theirs = frame;
    }
    ASSERT_FALSE(theirs.empty()) << "no device address gives their request a CRC that ends in 0x00";
    const uint8_t device = theirs[0];
    const Bytes ours = {0x03, 0x00, 0x07, 0x00, 0x01};
    Bytes theirAnswer = {0x03, 0xE8};
    theirAnswer.resize(2 + 0xE8, 0x11);
    constexpr int kReads = 20;
    std::vector<LineScript> scripts;
    for (int i = 0; i < kReads; ++i) {
        scripts.push_back({{3, Bytes(theirs.begin(), theirs.end() - 1)},
                           {4, Bytes{0x00}},
                           {25, Frame(device, {0x03, 0x02, 0x00, static_cast<uint8_t>(i + 1)})},
                           {60, Frame(device, theirAnswer)}});
    }
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    ScriptedLinePeer far(pty, scripts);
    ASSERT_TRUE(far.Start());
    RecordingMsgMgr msgs;
    ZeroCountingCommNet net;
    net.Configure(pty.SlavePath().c_str(), kSlowLineBaud, kReplyTimeoutMs, 'N');
    int wrong = 0, answered = 0;
    for (int i = 0; i < kReads; ++i) {
        // Each read after the far end has played out the one before: its bytes come in this read's wait.
        ASSERT_TRUE(FarEndDone(far, pty, static_cast<size_t>(i)));
        const int zerosBefore = net.LoneZeros();
        RefHolder<MBResult> result = SendDeviceRequest(&net, device, ours.data(),
                                                       static_cast<int32_t>(ours.size()), kAnswerAllowanceMs);
        if (result->Status() != kMBComplete) continue;
        ++answered;
        const Bytes own = {0x03, 0x02, 0x00, static_cast<uint8_t>(i + 1)};
        // Where a busy machine held the zero back past the Modbus gap, nothing tells that read's bytes
        // from an answer.
        const bool zeroCameApart = net.LoneZeros() > zerosBefore;
        if (Bytes(result->Pdu(), result->Pdu() + result->PduLength()) != own && !(i > 0 && zeroCameApart))
            ++wrong;
    }
    far.Stop();
    EXPECT_LE(wrong, 1) << "reads took the other master's request for their answer";
    EXPECT_EQ(msgs.Count("COMM line " + pty.SlavePath() + " has another master"), 1);
    // What the order proves is taken: most reads get their own answer.
    EXPECT_GE(answered, kReads / 2);
    std::printf("%d of %d reads answered, %d wrong\n", answered, kReads, wrong);
}

}  // namespace
