// The serial-line transport on a pty: against a libmodbus RTU slave, and against a scripted far end
// for the failures a real line produces (silence, late, corrupt, short, foreign and over-long replies).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "device_access/CommNetImpl.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/support/serial/ScriptedLinePeer.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The frame with its CRC as libmodbus computes it (ours only where libmodbus refuses the frame).
Bytes WithCrc(Bytes frame) {
    if (frame.size() >= 2) return LibmodbusRtuFrame(frame);
    uint16_t crc = ModbusCrc16::Of(frame.data(), static_cast<int32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes PduOf(MBResult* result) {
    if (!result || !result->Pdu()) return {};
    return Bytes(result->Pdu(), result->Pdu() + result->PduLength());
}

// The transport as the tests drive it: counts the bursts its port has handed over, so that a test
// can wait until the receive side has taken a reply instead of guessing how long that takes.
class ObservedCommNet : public CommNetImpl {
public:
    ~ObservedCommNet() override { Close(); }  // no burst arrives while this part goes away
    void OnData(const uint8_t* data, uint32_t count) override {
        CommNetImpl::OnData(data, count);
        bursts_.fetch_add(1);
    }
    int Bursts() const { return bursts_.load(); }

    // How the transport told its port to end the last burst: at once (whole), or after a silence.
    struct BurstEnd {
        bool whole = false;
        int64_t silenceNs = -1;
    };
    bool BurstComplete(const uint8_t* data, uint32_t count) override {
        const bool whole = CommNetImpl::BurstComplete(data, count);
        std::lock_guard<std::mutex> guard(endLock_);
        lastEnd_ = {whole, -1};
        return whole;
    }
    int64_t SilenceThatEndsBurstNs(const uint8_t* data, uint32_t count) override {
        const int64_t silenceNs = CommNetImpl::SilenceThatEndsBurstNs(data, count);
        std::lock_guard<std::mutex> guard(endLock_);
        lastEnd_.silenceNs = silenceNs;
        return silenceNs;
    }
    // Read once the reply is in: the port asked before it handed the burst over.
    BurstEnd LastBurstEnd() {
        std::lock_guard<std::mutex> guard(endLock_);
        return lastEnd_;
    }

private:
    std::atomic<int> bursts_{0};
    std::mutex endLock_;
    BurstEnd lastEnd_;
};

// The configured reply time-out (100 ms) is what the time-out cases measure. A reply that does come
// gets this much more, so that a loaded machine does not turn it into a time-out.
constexpr int32_t kReplyAllowanceMs = 2000;

class CommNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok()) << pty_.Error();
        net_.Configure(pty_.SlavePath().c_str(), 19200, 100, 'N');
    }

    RefHolder<MBResult> Transact(int32_t address, const Bytes& pdu, int32_t extraMs = kReplyAllowanceMs) {
        return RefHolder<MBResult>(
            net_.Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), 1, extraMs));
    }

    // The far end answers the next request with `reply` after `delayMs`.
    std::future<Bytes> AnswerNext(Bytes reply, int delayMs = 0) {
        return std::async(std::launch::async, [this, reply, delayMs] {
            Bytes request = pty_.ReadMaster(1100, 3000, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            pty_.WriteMaster(reply);
            return request;
        });
    }

    // The line repeats the next request (an RS-485 adapter's local echo); `reply`, when not empty,
    // follows `gapMs` later: within the silence that ends a burst, or after it. Without a reply, the
    // read that the transport then sends to settle a write (`probed`) is repeated as well.
    std::future<void> EchoThenAnswer(Bytes reply, int gapMs, bool probed = false) {
        return std::async(std::launch::async, [this, reply, gapMs, probed] {
            Bytes request = pty_.ReadMaster(1100, 3000, 10);
            if (reply.empty() || gapMs > 0) {
                pty_.WriteMaster(request);
                if (reply.empty()) {
                    if (probed) pty_.WriteMaster(pty_.ReadMaster(1100, 3000, 10));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                pty_.WriteMaster(reply);
            } else {
                Bytes burst = request;
                burst.insert(burst.end(), reply.begin(), reply.end());
                pty_.WriteMaster(burst);
            }
        });
    }

    PtyPair pty_;
    ObservedCommNet net_;
};

TEST_F(CommNetTest, ReadsAndWritesHoldingRegistersOfALibmodbusSlave) {
    RtuSlave slave(pty_.MasterFd(), 1);
    ASSERT_TRUE(slave.Start());
    RefHolder<MBResult> read = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x0A});
    ASSERT_EQ(read->Status(), kMBComplete) << read->ErrorText();
    int32_t txLength = 0;
    const uint8_t* tx = net_.LastTx(&txLength);
    EXPECT_EQ(Bytes(tx, tx + txLength), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    Bytes pdu = PduOf(read.Get());
    ASSERT_EQ(pdu.size(), 22u);
    EXPECT_EQ(pdu[1], 20);
    EXPECT_EQ(pdu[2], 0x10);
    EXPECT_EQ(pdu[21], 0x09);
    EXPECT_EQ(read->FrameLength(), 25);
    EXPECT_EQ(read->FrameData()[0], 1);
    EXPECT_EQ(read->TransactionId(), 1);

    RefHolder<MBResult> write = Transact(1, {0x06, 0x00, 0x05, 0x12, 0x34});
    ASSERT_EQ(write->Status(), kMBComplete) << write->ErrorText();
    EXPECT_EQ(slave.Mapping()->tab_registers[5], 0x1234);
    RefHolder<MBResult> writeMany = Transact(1, {0x10, 0x00, 0x07, 0x00, 0x02, 0x04, 0xAB, 0xCD, 0x00, 0x01});
    ASSERT_EQ(writeMany->Status(), kMBComplete) << writeMany->ErrorText();
    EXPECT_EQ(slave.Mapping()->tab_registers[7], 0xABCD);
    EXPECT_EQ(slave.Mapping()->tab_registers[8], 1);
    slave.Stop();
}

// A reply whose structure tells its length is handed over as soon as its last byte is in; one of a
// length no structure tells (a device identity) once its good CRC is followed by the Modbus gap, when
// the request's last answer had that length, and otherwise after the silence that ends a burst, as
// bytes that make no good frame are. What the transport tells its port is checked, not how long a
// loaded machine took: the port keeps to it (CommPortSerialTest).
TEST_F(CommNetTest, AReplyEndsWhenItIsWholeOrAtTheGapAfterAGoodCrc) {
    const Bytes identity = [] {
        Bytes pdu = {0x46, 'C'};
        pdu.resize(60, 0x33);
        return pdu;
    }();
    const auto withCrc = [](const Bytes& pdu) {
        Bytes frame = {0x01};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        return WithCrc(frame);
    };
    Bytes spoilt = withCrc(identity);
    spoilt.back() ^= 0x01;
    // A block write of ten coils whose answer (eight bytes) carries, where another master's request of
    // that shape has its byte count, the count of ten coils: the first bytes of such a request. No other
    // master has shown itself on this line, so the answer is not held back for one (the split cases
    // of SerialLineSplit hold it back where one has).
    const Bytes writeAnswerThatMayGrow = [&] {
        for (int start = 0;; ++start) {
            const Bytes answer =
                withCrc({0x0F, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), 0, 10});
            if (answer[6] == 2) return answer;
        }
    }();
    const Bytes writeThatMayGrow = {
        0x0F, writeAnswerThatMayGrow[2], writeAnswerThatMayGrow[3], 0, 10, 2, 0xFF, 0x03};
    enum class End { kWhole, kGap, kInterval };
    const int64_t gapNs = ModbusGapNs(19200, 10);
    const struct {
        const char* what;
        Bytes request;
        Bytes frame;
        End end;
        int32_t status;
    } cases[] = {
        {"register read",
         {0x03, 0x00, 0x00, 0x00, 0x02},
         withCrc({0x03, 0x04, 0x00, 0x01, 0x00, 0x02}),
         End::kWhole,
         kMBComplete},
        {"one register read",
         {0x03, 0x00, 0x07, 0x00, 0x01},
         withCrc({0x03, 0x02, 0x12, 0x34}),
         End::kWhole,
         kMBComplete},
        {"block write whose answer may begin a longer request", writeThatMayGrow, writeAnswerThatMayGrow,
         End::kWhole, kMBComplete},
        // Reads of 9-16 coils are answered in seven bytes, which with a zero behind them would be a read
        // request whenever the second data byte is 7 or less (mostly-off coils).
        {"ten coils read, mostly off",
         {0x01, 0x00, 0x00, 0x00, 0x0A},
         withCrc({0x01, 0x02, 0x01, 0x00}),
         End::kWhole,
         kMBComplete},
        {"twelve inputs read",
         {0x02, 0x00, 0x10, 0x00, 0x0C},
         withCrc({0x02, 0x02, 0x80, 0x07}),
         End::kWhole,
         kMBComplete},
        {"acknowledged reset", {0x46, 0x08}, withCrc({0x46, 'A'}), End::kWhole, kMBComplete},
        {"first identity", {0x46, 0x03}, withCrc(identity), End::kInterval, kMBComplete},
        {"identity of the same length again", {0x46, 0x03}, withCrc(identity), End::kGap, kMBComplete},
        {"identity with a spoilt CRC", {0x46, 0x03}, spoilt, End::kInterval, kMBBadFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLinePeer far(pty_, {LineScript{{0, c.frame}}});
        ASSERT_TRUE(far.Start());
        RefHolder<MBResult> result = Transact(1, c.request);
        ASSERT_EQ(result->Status(), c.status) << result->ErrorText();
        if (c.status == kMBComplete) {
            EXPECT_EQ(Bytes(result->FrameData(), result->FrameData() + result->FrameLength()), c.frame);
        }
        const ObservedCommNet::BurstEnd end = net_.LastBurstEnd();
        EXPECT_EQ(end.whole, c.end == End::kWhole);
        if (c.end != End::kWhole) {
            EXPECT_EQ(end.silenceNs, c.end == End::kGap ? gapNs : 0);
        }
    }
}

// A scan answer (a length no structure gives) whose first bytes end in a good CRC: on a fresh
// transport nothing tells the transport that more follows, so those bytes must not end it at the Modbus
// gap; once a whole answer was seen, its length tells. The transport's word to its port is asked while
// the request waits, so no pause has to be timed.
TEST_F(CommNetTest, AGoodCrcInsideTheFirstAnswerOfUnknownLengthDoesNotEndIt) {
    const Bytes scan = {0x46, 0x04};
    const Bytes head = WithCrc({0x01, 0x46, 'D', 1, 2, 3, 4});
    Bytes whole = head;
    whole.resize(15, 0x5A);
    whole = WithCrc(whole);
    const int64_t gapNs = ModbusGapNs(19200, 10);
    const struct {
        const char* what;
        int64_t afterHead;
        int64_t afterWhole;
    } turns[] = {{"first answer", 0, 0}, {"second answer", 0, gapNs}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.what);
        auto answered = std::async(std::launch::async, [this, &scan] { return Transact(1, scan); });
        ASSERT_FALSE(pty_.ReadMaster(64, 3000, 10).empty()) << "the request did not go out";
        EXPECT_EQ(net_.SilenceThatEndsBurstNs(head.data(), static_cast<uint32_t>(head.size())),
                  turn.afterHead);
        EXPECT_EQ(net_.SilenceThatEndsBurstNs(whole.data(), static_cast<uint32_t>(whole.size())),
                  turn.afterWhole);
        ASSERT_TRUE(pty_.WriteMaster(whole));
        RefHolder<MBResult> result = answered.get();
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        EXPECT_EQ(Bytes(result->FrameData(), result->FrameData() + result->FrameLength()), whole);
    }
}

// The far end says nothing: the request waits its configured time-out and the extra time it was given
// (at least that long, however busy the machine), once, and fails. Only a hang takes seconds.
TEST_F(CommNetTest, SilencePeerWaitsConfiguredPlusExtraTime) {
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    auto start = Clock::now();
    RefHolder<MBResult> result = Transact(2, read, 150);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(result->Status(), kMBTimeout);
    EXPECT_STREQ(result->ErrorText(), "COMM Receive timeout after(250ms).");
    EXPECT_STREQ(net_.ErrorText(), "COMM Receive timeout after(250ms).");
    EXPECT_GE(elapsed, 245);
    EXPECT_LT(elapsed, 5000);
    // Everything the transport wrote waits on the line's other side: the request, once.
    EXPECT_EQ(pty_.ReadMaster(4096, 0, 0), WithCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(CommNetTest, LateReplyIsDroppedAndDoesNotAnswerTheNextRequest) {
    auto late = AnswerNext(WithCrc({0x01, 0x03, 0x02, 0x0B, 0xAD}), 300);
    RefHolder<MBResult> first = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01}, 0);
    EXPECT_EQ(first->Status(), kMBTimeout);
    late.get();
    // The late reply arrives while nothing waits for it, and is dropped.
    ASSERT_TRUE(EventuallyTrue([this] { return net_.Bursts() == 1; }));
    auto onTime = AnswerNext(WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A}));
    RefHolder<MBResult> second = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01});
    onTime.get();
    ASSERT_EQ(second->Status(), kMBComplete) << second->ErrorText();
    EXPECT_EQ(PduOf(second.Get()), (Bytes{0x03, 0x02, 0x00, 0x2A}));
}

TEST_F(CommNetTest, BadRepliesGiveTheirStatusAndText) {
    const struct {
        const char* what;
        Bytes reply;
        int32_t status;
        const char* text;
    } cases[] = {
        {"corrupt CRC",
         {0x01, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00},
         kMBBadFrame,
         "COMM RX error (CRC does not match)"},
        {"one byte", {0x01}, kMBBadFrame, "COMM RX error (len=1, no CRC found)"},
        {"address and CRC only", WithCrc({0x01}), kMBBadFrame, "COMM RX error (len=3, frame too short)"},
        {"over-long", Bytes(1100, 0x01), kMBError, "Response too long, len=1100"},
    };
    for (const auto& c : cases) {
        auto answer = AnswerNext(c.reply);
        RefHolder<MBResult> result = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01});
        answer.get();
        EXPECT_EQ(result->Status(), c.status) << c.what;
        EXPECT_STREQ(result->ErrorText(), c.text) << c.what;
        EXPECT_EQ(result->Pdu(), nullptr) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // After the over-long reply the port is opened again and the next transaction works.
    auto answer = AnswerNext(WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}));
    RefHolder<MBResult> result = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01});
    answer.get();
    EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
}

TEST_F(CommNetTest, ReplyFromAnotherAddressIsNotTheAnswer) {
    auto answer = AnswerNext(WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A}));
    RefHolder<MBResult> result = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01}, 400);
    answer.get();
    EXPECT_EQ(result->Status(), kMBTimeout);
}

TEST_F(CommNetTest, EchoOfTheRequestIsNeverTheReply) {
    const Bytes read = {0x03, 0x00, 0x0F, 0x00, 0x01};
    const Bytes readReply = WithCrc({0x05, 0x03, 0x02, 0x00, 0xFF});
    const Bytes write = {0x06, 0x00, 0x0C, 0x00, 0x02};
    const Bytes writeReply = WithCrc({0x05, 0x06, 0x00, 0x0C, 0x00, 0x02});
    const struct {
        const char* what;
        Bytes pdu;
        Bytes reply;  // empty: the device is absent
        int gapMs;    // 0: echo and reply in one burst
        int32_t status;
    } cases[] = {
        {"echo joined with the reply", read, readReply, 0, kMBComplete},
        {"reply after the echo's burst", read, readReply, 60, kMBComplete},
        {"echo of a request to an absent device", read, {}, 0, kMBTimeout},
        // A written register is answered with the request's own bytes: once the line is known to
        // echo, the first copy is the echo and the second the answer.
        {"write answered after its echo", write, writeReply, 60, kMBComplete},
        {"write echoed and answered in one burst", write, writeReply, 0, kMBComplete},
        {"echo of a write to an absent device", write, {}, 0, kMBTimeout},
    };
    for (const auto& c : cases) {
        auto far = EchoThenAnswer(c.reply, c.gapMs, c.reply.empty() && c.pdu == write);
        RefHolder<MBResult> result = Transact(5, c.pdu, 400);
        far.get();
        ASSERT_EQ(result->Status(), c.status) << c.what << ": " << result->ErrorText();
        if (c.status == kMBComplete) {
            EXPECT_EQ(PduOf(result.Get()), Bytes(c.reply.begin() + 1, c.reply.end() - 2)) << c.what;
            int32_t rxLength = 0;
            const uint8_t* rx = net_.LastRx(&rxLength);
            EXPECT_EQ(Bytes(rx, rx + rxLength), c.reply) << c.what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

// On a line not yet known to echo, a write's echo is byte for byte its success answer: the answer
// that follows it decides.
TEST_F(CommNetTest, AWriteRefusedAfterItsEchoIsNoSuccessOnAFreshLine) {
    const Bytes write = {0x06, 0x00, 0x0C, 0x00, 0x02};
    const struct {
        const char* what;
        Bytes reply;
        Bytes pdu;
    } cases[] = {
        {"refused after the echo", WithCrc({0x05, 0x86, 0x02}), {0x86, 0x02}},
        {"answered after the echo", WithCrc({0x05, 0x06, 0x00, 0x0C, 0x00, 0x02}), write},
    };
    for (const auto& c : cases) {
        net_.Configure(pty_.SlavePath().c_str(), 19200, 100, 'N');  // the line's echo is not known
        // Past the silence that ends the echo's burst, well within the wait for an answer after it.
        auto far = EchoThenAnswer(c.reply, 30);
        RefHolder<MBResult> result = Transact(5, write, 400);
        far.get();
        ASSERT_EQ(result->Status(), kMBComplete) << c.what << ": " << result->ErrorText();
        EXPECT_EQ(PduOf(result.Get()), c.pdu) << c.what;
    }
}

// A write's answer repeats the request byte for byte. Once a read was answered with nothing in front
// of it the line is known not to echo, and the copy is the answer at once; before that it could be
// the echo: when nothing follows it soon, one read of the register written tells (a line that echoes
// would repeat it).
TEST_F(CommNetTest, DeviceAnswerThatRepeatsAWriteIsTakenOnALineWithoutEcho) {
    const Bytes write = {0x06, 0x00, 0x0C, 0x00, 0x02};
    const Bytes answer = WithCrc({0x05, 0x06, 0x00, 0x0C, 0x00, 0x02});
    EXPECT_EQ(net_.EchoOfLine(), CommNetImpl::LineEcho::kUnknown);
    auto far = std::async(std::launch::async, [this, &answer] {
        pty_.ReadMaster(1100, 3000, 10);
        pty_.WriteMaster(answer);
        Bytes probe = pty_.ReadMaster(1100, 3000, 10);
        pty_.WriteMaster(WithCrc({0x05, 0x03, 0x02, 0x00, 0x02}));
        return probe;
    });
    RefHolder<MBResult> first = Transact(5, write, 150);
    EXPECT_EQ(far.get(), WithCrc({0x05, 0x03, 0x00, 0x0C, 0x00, 0x01}));
    ASSERT_EQ(first->Status(), kMBComplete) << first->ErrorText();
    EXPECT_EQ(PduOf(first.Get()), write);
    EXPECT_EQ(net_.EchoOfLine(), CommNetImpl::LineEcho::kSilent);

    // The copy is the answer at once: no read settles it (the far end would see it), and the request
    // ends well within half its reply wait of seconds, which a copy held to the time-out runs out.
    constexpr int32_t kLongWaitMs = 5000;
    auto next = AnswerNext(answer);
    const auto start = Clock::now();
    RefHolder<MBResult> second = Transact(5, write, kLongWaitMs);
    EXPECT_EQ(next.get(), WithCrc({0x05, 0x06, 0x00, 0x0C, 0x00, 0x02}));
    EXPECT_EQ(second->Status(), kMBComplete) << second->ErrorText();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
    EXPECT_TRUE(pty_.ReadMaster(4096, 0, 0).empty()) << "a read settled the write's copy";
}

TEST_F(CommNetTest, FrameLimitsAndRequestsWithoutReply) {
    Bytes largest(1021, 0x46);
    auto request = AnswerNext(WithCrc({0x01, 0x46, 0x41}));
    RefHolder<MBResult> sent = Transact(1, largest);
    EXPECT_EQ(request.get().size(), 1024u);
    EXPECT_EQ(sent->Status(), kMBComplete) << sent->ErrorText();

    Bytes tooLong(1022, 0x46);
    RefHolder<MBResult> refused = Transact(1, tooLong);
    EXPECT_EQ(refused->Status(), kMBBadFrame);
    EXPECT_STREQ(refused->ErrorText(), "COMM Modbus command(len=1025), exceeds max length");
    EXPECT_TRUE(pty_.ReadMaster(2000, 100, 10).empty());

    Bytes rawTooLong(1025, 0x01);
    RefHolder<MBResult> rawRefused(net_.RawTransact(rawTooLong.data(), 1025, 1, 0));
    EXPECT_EQ(rawRefused->Status(), kMBBadFrame);
    EXPECT_STREQ(rawRefused->ErrorText(), "COMM command(len=1025), exceeds max length");

    // A request without reply does not wait for one: on a clock that does not move, it returns only if
    // it waits for nothing after its write (a wait for the reply would never time out).
    RefHolder<MBResult> noReply;
    {
        ManualClock clock;
        ScopedActiveClock active(clock);
        auto sent = std::async(std::launch::async, [this] {
            const uint8_t pdu[] = {0x46, 0x08};
            return RefHolder<MBResult>(net_.Transact(0, pdu, 2, 0, 0));
        });
        const bool atOnce = sent.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!atOnce) clock.Advance(60000);  // past any wait, so that the test goes on to report it
        EXPECT_TRUE(atOnce) << "a request without reply waited";
        noReply = sent.get();
    }
    EXPECT_EQ(noReply->Status(), kMBComplete);
    EXPECT_EQ(noReply->FrameLength(), 0);
    EXPECT_EQ(noReply->PduLength(), 0);
    EXPECT_EQ(noReply->Pdu(), nullptr);
    EXPECT_EQ(pty_.ReadMaster(100, 500, 10), WithCrc({0x00, 0x46, 0x08}));

    // A raw frame goes out as it stands and its reply is not checked.
    const uint8_t frame[] = {0x05, 0x46, 0x03};
    auto raw = AnswerNext({0x05, 0x46});
    RefHolder<MBResult> rawResult(net_.RawTransact(frame, 3, 1, kReplyAllowanceMs));
    EXPECT_EQ(raw.get(), (Bytes{0x05, 0x46, 0x03}));
    EXPECT_EQ(rawResult->Status(), kMBComplete);
    EXPECT_EQ(rawResult->FrameLength(), 2);
    EXPECT_EQ(rawResult->PduLength(), 0);
}

TEST_F(CommNetTest, AddressesBeyondTheLineAndHugeLengthsAreRefusedUnsent) {
    const uint8_t reset[] = {0x46, 0x08};
    for (int32_t address : {248, 256, 261, -1}) {
        RefHolder<MBResult> refused(net_.Transact(address, reset, sizeof reset, 1, 0));
        EXPECT_EQ(refused->Status(), kMBNotSent) << address;
        EXPECT_EQ(std::string(refused->ErrorText()),
                  "Device address " + std::to_string(address) +
                      " is outside 1 to 247 (0 to broadcast): nothing was sent");
    }
    RefHolder<MBResult> huge(net_.Transact(1, reset, INT32_MAX, 1, 0));
    EXPECT_EQ(huge->Status(), kMBBadFrame);
    EXPECT_STREQ(huge->ErrorText(), "COMM Modbus command(len=2147483650), exceeds max length");
    EXPECT_TRUE(pty_.ReadMaster(2000, 100, 10).empty());
}

// Another station's burst is arriving when a request is due. The test holds the burst open as the
// port's receive thread does from its first byte to its end: the request waits for the end and then
// goes out; a burst that outlasts the request's whole reply time-out leaves it unsent.
TEST_F(CommNetTest, ABusyLineIsWaitedForAndOnlyAnEndlessBurstKeepsTheRequestBack) {
    RtuSlave slave(pty_.MasterFd(), 1);
    ASSERT_TRUE(slave.Start());
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    const Bytes noise = {0xFF, 0x00, 0x13};

    net_.OnFirstChar();
    RefHolder<MBResult> keptBack = Transact(1, read, 0);
    EXPECT_EQ(keptBack->Status(), kMBLineBusy);
    EXPECT_STREQ(keptBack->ErrorText(), "RS485 line is busy");
    EXPECT_EQ(slave.RequestsAnswered().Now(), 0);

    auto waiting = std::async(std::launch::async, [&] { return Transact(1, read); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the request went out while the burst lasted";
    EXPECT_EQ(slave.RequestsAnswered().Now(), 0);
    net_.OnData(noise.data(), static_cast<uint32_t>(noise.size()));
    RefHolder<MBResult> answered = waiting.get();
    ASSERT_EQ(answered->Status(), kMBComplete) << answered->ErrorText();
    EXPECT_EQ(PduOf(answered.Get()), (Bytes{0x03, 0x02, 0x10, 0x00}));
    EXPECT_EQ(slave.RequestsAnswered().Reached(1), 1);
    slave.Stop();
}

TEST_F(CommNetTest, ReceiveErrorFailsTheWaitAndTheNextTransactionOpensThePortAgain) {
    // An error while a reply is awaited ends the wait with the port's text. The error comes once the
    // request is on the line: the reply is awaited from then on.
    std::thread failure([this] {
        EXPECT_FALSE(pty_.ReadMaster(1100, 3000, 10).empty()) << "no request came";
        net_.OnError(4, "Comm read error:(Input/output error).\n");
    });
    RefHolder<MBResult> failed = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01}, 2000);
    failure.join();
    EXPECT_EQ(failed->Status(), kMBError);
    EXPECT_STREQ(failed->ErrorText(), "RX COMM ERROR(4):Comm read error:(Input/output error).");
    pty_.DrainMaster();

    // Reading is not restarted after an error; the next transaction opens the port and reads again.
    net_.OnError(4, "Comm Line error:(8).");
    RtuSlave slave(pty_.MasterFd(), 1);
    ASSERT_TRUE(slave.Start());
    RefHolder<MBResult> next = Transact(1, {0x03, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(next->Status(), kMBComplete) << next->ErrorText();
    slave.Stop();
}

TEST(CommNet, PortThatCannotOpenFailsToSend) {
    CommNetImpl net;
    EXPECT_EQ(net.ReplyTimeoutMs(), 500);
    net.Configure("/dev/nonexistent-serial-port", 9600, 200, 'E');
    EXPECT_STREQ(net.Describe(), "/dev/nonexistent-serial-port  9600-E-8-1");
    const uint8_t pdu[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    RefHolder<MBResult> result(net.Transact(1, pdu, sizeof pdu, 1, 0));
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_EQ(std::string(result->ErrorText()).rfind("COMM TX error (Communication error:(", 0), 0u)
        << result->ErrorText();
    net.SetPortName("COM7 with a name much longer than the field holds");
    EXPECT_EQ(std::string(net.PortName()).size(), 31u);
}

// A line whose device node goes and comes back (a USB adapter replugged, its link moved): the loss
// is reported as a send error, and the first request that goes out again reports the return, once.
TEST(CommNet, ALineThatComesBackIsReportedOnce) {
    RecordingMsgMgr msgs;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    char folder[] = "/tmp/commnetXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string link = std::string(folder) + "/line";
    CommNetImpl net;
    net.Configure(link.c_str(), 19200, 50, 'N');
    const uint8_t pdu[] = {0x03, 0x00, 0x00, 0x00, 0x01};
    auto send = [&] { return RefHolder<MBResult>(net.Transact(1, pdu, sizeof pdu, 1, 0))->Status(); };
    EXPECT_EQ(send(), kMBNotSent);
    EXPECT_EQ(send(), kMBNotSent);
    const std::string back = "COMM TX works again on " + link;
    EXPECT_EQ(msgs.Count(back), 0);

    ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    EXPECT_NE(send(), kMBNotSent);  // sent; nobody answers
    EXPECT_NE(send(), kMBNotSent);
    EXPECT_EQ(msgs.Count(back, kMsgWarning), 1);
    net.Close();
    unlink(link.c_str());
    rmdir(folder);
}

}  // namespace
