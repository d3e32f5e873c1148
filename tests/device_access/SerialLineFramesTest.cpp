// Frames on a serial line (a pty, with far ends scripted apart from the simulator) that only their
// structure tells apart: device-protocol replies whose CRC ends in 0x00 on a line with no other
// master, a first reply whose first bytes close with a good CRC before a pause, another master's
// requests that read like replies or end in 0x00, a request of theirs already on the line when the
// port opens, and one that the receive thread reads late.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "device_access/ReplyFit.h"
#include "tests/device_access/OthersRequestShapes.h"
#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;

constexpr uint8_t kIdent = 3, kScan = 4;

// A device-protocol reply of `data` bytes after its reply code, the first two of which are chosen so
// that the frame's CRC ends in 0x00.
Bytes DeviceReplyWithZeroCrcTail(uint8_t code, int data) {
    for (int contents = 0; contents <= 0xFFFF; ++contents) {
        Bytes pdu = {0x46, code, static_cast<uint8_t>(contents >> 8), static_cast<uint8_t>(contents)};
        while (static_cast<int>(pdu.size()) < 2 + data) pdu.push_back(static_cast<uint8_t>(pdu.size()));
        if (Frame(1, pdu).back() == 0) return pdu;
    }
    return {};
}

// An identity reply whose first nine bytes (address, function, code, four data bytes) are followed by
// their CRC as its next two data bytes.
Bytes IdentityWithCrcAfterNineBytes() {
    const Bytes head = Frame(1, {0x46, 'C', 0x11, 0x22, 0x33, 0x44});
    Bytes pdu(head.begin() + 1, head.end());
    while (pdu.size() < 60) pdu.push_back(static_cast<uint8_t>(pdu.size()));
    return pdu;
}

// The first register (from 256 on) whose two-register read request of another master ends in 0x00.
Bytes TheirReadEndingInZero() {
    for (int reg = 256; reg <= 0xFFFF; ++reg) {
        const Bytes request =
            Frame(1, {0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00, 0x02});
        if (request.back() == 0) return request;
    }
    return {};
}

// We read registers 7-8 of device 1 (1007 and 1008); the other master reads two registers too, so that
// its answer (1500 and 1501) fits our request as well.
const Bytes kOurs = {0x03, 0x00, 0x07, 0x00, 0x02};
const Bytes kOurAnswer = {0x03, 0x04, 0x03, 0xEF, 0x03, 0xF0};
const Bytes kTheirAnswer = Frame(1, {0x03, 0x04, 0x05, 0xDC, 0x05, 0xDD});

Bytes TheirRead(int reg) {
    return Frame(1, {0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00, 0x02});
}

// Their request was on the line before ours: the device answers theirs, then ours.
LineCase TheirsFirst(const char* name, Bytes theirs) {
    LineStep step{1, kOurs, {{3, kTheirAnswer}, {6, Frame(1, kOurAnswer)}}, kOurAnswer};
    step.before = std::move(theirs);
    return {name, {step}, {}, kAnswerAllowanceMs};
}

LineCase SingleMaster(const char* name, uint8_t sub, LineScript far, Bytes reply) {
    LineStep step{1, {0x46, sub}, std::move(far), reply, kMBTimeout, false, kAnswersEndIt};
    return {name, {step}};
}

// Our read of one register of device 4 answered by seven bytes and a zero: every good frame stays good
// with a zero behind it, and where the value's low byte is 0 and the first CRC byte a register count
// (1-125) the eight bytes are also a register request of another master (`04 03 02 00 00 74 44 00`).
// The two readings give another answer, so none is taken.
LineCase AnswerOrRequest(const char* name, uint8_t valueHigh) {
    const Bytes answer = {0x03, 0x02, valueHigh, 0x00};
    LineStep step{4,
                  {0x03, 0x00, 0x07, 0x00, 0x01},
                  {{3, Concat(Frame(4, answer), {0x00})}},
                  std::nullopt,
                  kMBOtherMaster};
    return {name, {step}};
}

// Where the eight bytes would ask for more registers than a request may, they are the answer and a
// stray zero.
LineCase AnswerAndAZeroOfNoRequest() {
    const Bytes answer = {0x03, 0x02, 0x11, 0x2A};
    LineStep step{1, {0x03, 0x00, 0x07, 0x00, 0x01}, {{3, Concat(Frame(1, answer), {0x00})}}, answer};
    return {"AnswerAndAZeroOfNoRequest", {step}};
}

LineScript FirstNineThenRest(const Bytes& pdu, int pauseMs) {
    const Bytes frame = Frame(1, pdu);
    return {{3, Bytes(frame.begin(), frame.begin() + 9)},
            {3 + pauseMs, Bytes(frame.begin() + 9, frame.end())}};
}

class SerialLineFrames : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineFrames, EachFrameIsWhatItsStructureSays) {
    RunLineCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    CommNet, SerialLineFrames,
    ::testing::Values(
        // One master only: a reply whose CRC ends in 0x00 is taken at once, whole.
        SingleMaster("IdentityEndingInZero", kIdent, {{3, Frame(1, DeviceReplyWithZeroCrcTail('C', 58))}},
                     DeviceReplyWithZeroCrcTail('C', 58)),
        SingleMaster("ScanEndingInZero", kScan, {{3, Frame(1, DeviceReplyWithZeroCrcTail('D', 40))}},
                     DeviceReplyWithZeroCrcTail('D', 40)),
        SingleMaster("ShortScanEndingInZero", kScan, {{3, Frame(1, DeviceReplyWithZeroCrcTail('D', 5))}},
                     DeviceReplyWithZeroCrcTail('D', 5)),
        // The first identity whose first nine bytes close with a good CRC, then a pause inside it.
        // (A pause of a few ms: well above the Modbus gap, well below the 25 ms that end any burst, however
        // late a loaded far end writes the rest.)
        SingleMaster("FirstReplyPausedSixMsAfterAGoodCrc", kIdent,
                     FirstNineThenRest(IdentityWithCrcAfterNineBytes(), 6), IdentityWithCrcAfterNineBytes()),
        // Another master's request that reads like a reply of three data bytes: a register reply's
        // byte count is even, so it is a request, and its answer is not ours.
        TheirsFirst("TheirReadOfRegister770", TheirRead(770)),
        TheirsFirst("TheirReadOfRegister1000", TheirRead(1000)),
        TheirsFirst("TheirReadOfRegister512", TheirRead(512)),
        // Another master's request whose CRC ends in 0x00 is a request, not a shorter frame and a zero.
        TheirsFirst("TheirReadEndingInZero", TheirReadEndingInZero()),
        AnswerOrRequest("AnswerAndAZeroOrTheirRequest", 0x11),
        AnswerOrRequest("AnswerOfZeroAndAZeroOrTheirRequest", 0x00), AnswerAndAZeroOfNoRequest()),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A transport whose receive thread is held up for a given time after it read the first bytes of a
// burst, as on a loaded machine: the bytes came long before the program saw them. Its line may hold
// bytes back for 300 ms, so that the far end's request, put on the line right after ours, comes within
// that time however loaded the machine is.
constexpr int kWindowMs = 300;
class LateReaderNet : public CommNetImpl {
public:
    ~LateReaderNet() override { Close(); }
    int64_t ReceiveWindowNs() const override { return int64_t{kWindowMs} * 1'000'000; }
    void HoldNextReadFor(int ms) { holdMs_.store(ms); }
    void OnFirstChar() override {
        const int ms = holdMs_.exchange(0);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        CommNetImpl::OnFirstChar();
    }

private:
    std::atomic<int> holdMs_{0};
};

struct LateCase {
    const char* name;
    LineScript far;  // after our request: their request, then the device's answers
    int holdMs;      // how long the receive thread is held up after it read the first burst
};

// Their request came right after ours, within the time a line may hold bytes back, so the device may
// have had it first. However late the program reads it, the order stays unknown: our answer, or no
// answer proved ours, never theirs.
TEST(SerialLineArrival, ARequestOfTheirsReadLateIsNotTakenForOneThatCameLate) {
    const Bytes theirs = TheirRead(500);
    const LateCase cases[] = {
        {"their request alone, read at once",
         {{0, theirs}, {8, kTheirAnswer}, {12, Frame(1, kOurAnswer)}},
         0},
        {"their request alone, read beyond the window",
         {{0, theirs}, {8, kTheirAnswer}, {12, Frame(1, kOurAnswer)}},
         kWindowMs + 100},
        {"their request and answer in one burst, read beyond the window",
         {{0, Concat(theirs, kTheirAnswer)}, {8, Frame(1, kOurAnswer)}},
         kWindowMs + 100},
        {"their request in one burst with both answers, read beyond the window",
         {{0, Concat(Concat(theirs, kTheirAnswer), Frame(1, kOurAnswer))}},
         kWindowMs + 100},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        ScriptedLinePeer far(pty, {c.far});
        ASSERT_TRUE(far.Start());
        RecordingMsgMgr msgs;
        LateReaderNet net;
        net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
        net.HoldNextReadFor(c.holdMs);
        RefHolder<MBResult> result = SendDeviceRequest(
            &net, 1, kOurs.data(), static_cast<int32_t>(kOurs.size()), kAnswerAllowanceMs + c.holdMs);
        if (result->Status() == kMBComplete) {
            EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), kOurAnswer);
        } else {
            EXPECT_EQ(result->Status(), kMBOtherMaster) << result->ErrorText();
        }
        far.Stop();
    }
}

// Another master's request waits on the line when the port opens: it is heard, not flushed, and the
// answer the device gives it first is not taken for ours.
TEST(SerialLineArrival, ARequestOnTheLineWhenThePortOpensIsHeard) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    ScriptedLinePeer far(pty, {{{3, kTheirAnswer}, {6, Frame(1, kOurAnswer)}}});
    ASSERT_TRUE(far.Start());
    RecordingMsgMgr msgs;
    CountingCommNet net;
    ASSERT_TRUE(pty.WriteMaster(TheirRead(500)));
    net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
    RefHolder<MBResult> result =
        SendDeviceRequest(&net, 1, kOurs.data(), static_cast<int32_t>(kOurs.size()), kAnswerAllowanceMs);
    ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), kOurAnswer);
    far.Stop();
    EXPECT_EQ(msgs.Count("COMM RX request of another master to device 1 seen"), 1);
}

constexpr uint8_t kDevice = 4;

// The line hands over the rest of a frame the moment the transport has judged its first piece, as a
// low-latency USB adapter hands a frame over in two reads: a transport that ends the burst on the first
// piece takes that piece alone.
class SplitDeliveryNet : public CountingCommNet {
public:
    explicit SplitDeliveryNet(PtyPair& pty) : pty_(pty) {}
    ~SplitDeliveryNet() override { Close(); }  // no burst is judged while this part goes away
    // The burst that begins with `first` gets `rest` right behind it.
    void SplitNext(Bytes first, Bytes rest) {
        std::lock_guard<std::mutex> guard(lock_);
        whole_ = first;
        whole_.insert(whole_.end(), rest.begin(), rest.end());
        first_ = std::move(first);
        rest_ = std::move(rest);
        restSent_ = endedOnFirst_ = sameBurst_ = false;
    }
    // Whether the split happened as the case needs: the transport ended the burst on the first piece
    // (the fault the case is about), or read the rest right behind it in the same burst. A rest that the
    // pty or the scheduler held up past the Modbus gap, or behind the device's answer, proves nothing.
    bool SplitHeld() {
        std::lock_guard<std::mutex> guard(lock_);
        return restSent_ && (endedOnFirst_ || sameBurst_);
    }
    bool BurstComplete(const uint8_t* data, uint32_t count) override {
        const bool whole = CountingCommNet::BurstComplete(data, count);
        Bytes rest;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!rest_.empty() && Bytes(data, data + count) == first_) {
                rest.swap(rest_);
                restSent_ = true;
                endedOnFirst_ = whole;
            } else if (restSent_ && count >= whole_.size()) {
                sameBurst_ = sameBurst_ || Bytes(data, data + whole_.size()) == whole_;
            }
        }
        if (!rest.empty()) pty_.WriteMaster(rest);
        return whole;
    }

private:
    PtyPair& pty_;
    std::mutex lock_;
    Bytes first_, rest_, whole_;
    bool restSent_ = false, endedOnFirst_ = false, sameBurst_ = false;
};

// The answer a device gives to our request: a read of one point or of 16, a block write's echo, an
// acknowledgement, a device-protocol data request refused.
Bytes OurAnswer(const Bytes& ours) {
    const Bytes acknowledged = {0x46, 'A'};
    const bool ack = CheckReplyFit(ours.data(), static_cast<int32_t>(ours.size()), acknowledged.data(), 2) ==
                     ReplyFit::kAnswers;
    switch (ours[0]) {
        case 1:
        case 2:
            // One point, or 16 in two bytes.
            return ours[4] <= 8 ? Bytes{ours[0], 0x01, 0x05} : Bytes{ours[0], 0x02, 0x05, 0xA0};
        case 3:
        case 4:
            return {ours[0], 0x02, 0x12, 0x34};
        case 15:
        case 16:
            return Bytes(ours.begin(), ours.begin() + 5);
        default:
            return ack ? acknowledged : Bytes{0x46, 'B'};
    }
}

// Our request for the case: one whose answer the first piece would be, where it is a good frame that
// answers a request of ours; a one-register read otherwise.
Bytes OursFor(const others_requests::CutRequest& theirs) {
    if (theirs.goodPrefix) {
        const int32_t pieceLength = static_cast<int32_t>(theirs.cut);
        for (const Bytes& ours : others_requests::OurRequests()) {
            if (ours[0] == 5 || ours[0] == 6 || ours[0] == 3) continue;  // 3: the default below
            if (CheckReplyFit(ours.data(), static_cast<int32_t>(ours.size()), theirs.frame.data() + 1,
                              pieceLength - 3) == ReplyFit::kAnswers)
                return ours;
        }
    }
    return {0x03, 0x00, 0x07, 0x00, 0x01};
}

// Runs the case on a line of its own: false when its split did not happen as it needs.
bool RunSplitCase(const others_requests::CutRequest& theirs) {
    PtyPair pty;
    EXPECT_TRUE(pty.Ok()) << pty.Error();
    const Bytes piece(theirs.frame.begin(), theirs.frame.begin() + static_cast<long>(theirs.cut));
    const Bytes rest(theirs.frame.begin() + static_cast<long>(theirs.cut), theirs.frame.end());
    const Bytes ours = OursFor(theirs);
    // Their request comes after ours beyond doubt; the device answers ours, then refuses theirs, each
    // after a silence longer than the Modbus gap.
    const Bytes refusal = Frame(kDevice, {static_cast<uint8_t>(theirs.frame[1] | 0x80), 0x01});
    ScriptedLinePeer far(pty, {{AfterOurs(4, piece), {10, Frame(kDevice, OurAnswer(ours))}, {16, refusal}}});
    RecordingMsgMgr msgs;
    SplitDeliveryNet net(pty);
    far.SetQuietLineGate([&net] { net.AwaitLineSeenQuietAfterTheLastSend(); });
    EXPECT_TRUE(far.Start());
    // 9600 baud: a Modbus gap of 3.6 ms for the rest to come within on a loaded machine.
    net.SetReceiveWindowMs(3);
    net.Configure(pty.SlavePath().c_str(), 9600, kReplyTimeoutMs, 'N');
    // The other master has shown itself on the line before: a read of another device's registers.
    EXPECT_TRUE(PutOnTheLine(pty, net, Frame(kDevice + 1, {0x03, 0x00, 0x07, 0x00, 0x01})));
    net.SplitNext(piece, rest);
    RefHolder<MBResult> result(net.Exchange(kDevice, ours.data(), static_cast<int32_t>(ours.size()), 1, 0));
    far.Stop();
    if (!net.SplitHeld()) return false;
    // What the transport made of the line, told where the case fails.
    std::string told;
    for (const MsgRecord& record : msgs.Records()) told += std::string("\n  ") + record.text;
    SCOPED_TRACE(told);
    EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    if (result->Status() == kMBComplete) {
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), OurAnswer(ours))
            << "against " << ::testing::PrintToString(ours);
    }
    return true;
}

// Another master, seen on the line before, sends its request right after ours, handed over in two
// pieces at every byte boundary: its
// first piece, a good answer of ours where the request's structure allows (then the request's CRC ends
// in 0x00), is never taken, and the device's own answer is. Device 4: there a register read's answer of
// value 0 is the first seven bytes of a read request (`04 03 02 00 00 74 44 00`).
TEST(SerialLineSplit, APieceOfAnotherMastersRequestIsNeverTakenForOurAnswer) {
    for (const others_requests::CutRequest& theirs : others_requests::CutEverywhere(kDevice)) {
        SCOPED_TRACE(theirs.name);
        constexpr int kRuns = 5;
        int run = 0;
        while (run < kRuns && !RunSplitCase(theirs)) ++run;
        EXPECT_LT(run, kRuns) << "its rest never came within the Modbus gap";
    }
}

}  // namespace
