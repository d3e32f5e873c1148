#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/tools/tools_src/CommSinkRecorder.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/serial_port/CommPort.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class CommPortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        port.reset(CreateCommPort());
        ASSERT_NE(port, nullptr);
        port->Configure(pty.SlavePath().c_str(), 19200, 'N', 8, 1, 20);
    }

    PtyPair pty;
    std::unique_ptr<CommPort> port;
    CommSinkRecorder sink;
};

TEST(CommPortSettings, ConfigureStoresLimitedSettingsAndDescribesThem) {
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->Description(), "COM1  9600-N-8-1");

    port->Configure("COM12", 19200, 'e', 9, 1, 25);
    EXPECT_EQ(port->Settings().parity, kParityEven);
    EXPECT_EQ(port->Settings().dataBits, 8u);
    EXPECT_EQ(port->Settings().stopBits, kOneStopBit);
    EXPECT_EQ(port->Settings().intervalMs, 25u);
    EXPECT_STREQ(port->Description(), "COM12  19200-E-8-1");

    struct Case {
        char parity;
        int32_t dataBits;
        int32_t stopBits;
        const char* description;
    };
    const Case cases[] = {{'n', 7, 2, "ttyS0  9600-N-7-2"},
                          {'O', 3, 0, "ttyS0  9600-O-5-1"},
                          {'m', 6, 5, "ttyS0  9600-M-6-1"},
                          {'S', 8, 2, "ttyS0  9600-S-8-2"},
                          {'x', 8, 1, "ttyS0  9600-N-8-1"}};
    for (const Case& c : cases) {
        port->Configure("ttyS0", 9600, c.parity, c.dataBits, c.stopBits, 100);
        EXPECT_STREQ(port->Description(), c.description) << c.parity;
    }

    const std::string fifty(50, 'p');
    port->Configure(fifty.c_str(), 9600, 'N', 8, 1, 100);
    EXPECT_EQ(std::string(port->Settings().name), std::string(39, 'p'));
}

TEST(CommPortSettings, CharacterTimeAndWriteTimeOut) {
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    const struct {
        uint32_t baud;
        uint32_t charMs;
    } cases[] = {{9600, 2}, {1200, 10}, {19200, 1}, {115200, 1}};
    for (const auto& c : cases) {
        port->Configure("ttyS0", c.baud, 'N', 8, 1, 100);
        EXPECT_EQ(port->CharTimeMs(), c.charMs) << c.baud;
    }
    EXPECT_EQ(port->WriteTimeoutMs(10), 2u * 10 + 100);  // 115200 baud
}

TEST(CommPortErrors, MissingPortGivesClearErrorEverywhereAndStaysClosed) {
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    port->Configure("ttyTrelvoMissing42", 9600, 'N', 8, 1, 100);
    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->IsOpen());
    const std::string text = port->ErrorText();
    EXPECT_EQ(text.rfind("Communication error:(", 0), 0u) << text;
    EXPECT_NE(text.find("/dev/ttyTrelvoMissing42"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.');

    const char* err = nullptr;
    const uint8_t byte = 1;
    EXPECT_FALSE(port->Write(&byte, 1, &err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), text);

    CommSinkRecorder sink;
    port->StartRead(&sink, 0, 0);
    ASSERT_EQ(sink.Errors().size(), 1u);
    EXPECT_EQ(sink.Errors()[0], "4:" + text);
}

// A port name is a path; a bare name is taken under /dev/ (ptmx stands in for ttyUSB0 here: every
// machine has it, and it takes the line settings).
TEST(CommPortNames, BareNameIsTakenUnderDevAndAPathAsItStands) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    for (const std::string& name : {pty.SlavePath(), std::string("/dev/ptmx"), std::string("ptmx")}) {
        port->Configure(name.c_str(), 9600, 'N', 8, 1, 100);
        EXPECT_TRUE(port->Open()) << name << ": " << port->ErrorText();
        EXPECT_TRUE(port->IsOpen()) << name;
        port->Close();
    }
}

TEST(CommPortErrors, FileThatIsNoSerialLineIsRefused) {
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    port->Configure("/dev/null", 9600, 'N', 8, 1, 100);
    EXPECT_FALSE(port->Open());
    EXPECT_NE(std::string(port->ErrorText()).find("Inappropriate ioctl"), std::string::npos)
        << port->ErrorText();
    port->Configure(nullptr, 12345, 'N', 8, 1, 100);
    EXPECT_FALSE(port->Open());
}

TEST_F(CommPortOnPty, UnsupportedBaudIsRefused) {
    port->Configure(pty.SlavePath().c_str(), 12345, 'N', 8, 1, 20);
    EXPECT_FALSE(port->Open());
    EXPECT_STREQ(port->ErrorText(), "Communication error:(baud rate 12345 is not supported).");
}

TEST_F(CommPortOnPty, WritesFrameWithModbusCrc) {
    Bytes frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0, 0};
    ModbusCrc16::Append(frame.data(), 6);
    const char* err = nullptr;
    ASSERT_TRUE(port->Write(frame.data(), static_cast<uint32_t>(frame.size()), &err)) << err;
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(pty.ReadMaster(64), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

TEST_F(CommPortOnPty, WriteThatCannotGoOutInTimeIsAFailure) {
    port->Configure(pty.SlavePath().c_str(), 115200, 'N', 8, 1, 20);
    ASSERT_TRUE(port->Open());
    ASSERT_GT(pty.FillLine(), 0u);
    const uint8_t frame[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const char* err = nullptr;
    const auto start = Clock::now();
    EXPECT_FALSE(port->Write(frame, sizeof frame, &err));
    const long took = MsSince(start);
    EXPECT_GE(took, 120 - 5) << "the limit is 2 ms a byte plus 100 ms at 115200 baud";
    EXPECT_LT(took, 5000) << "the write waited for the full line";
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Communication error:(write timed out after 0 of 10 bytes).");

    pty.DrainMaster();
    EXPECT_TRUE(port->Write(frame, sizeof frame, &err)) << err;
}

TEST_F(CommPortOnPty, LibmodbusSlaveReplyArrivesAsOneCrcValidBurst) {
    RtuSlave slave(pty.MasterFd(), 1);
    ASSERT_TRUE(slave.Start());
    Bytes request = {0x01, 0x03, 0x00, 0x02, 0x00, 0x02, 0, 0};
    ModbusCrc16::Append(request.data(), 6);

    port->StartRead(&sink, 0, 0);
    const char* err = nullptr;
    ASSERT_TRUE(port->Write(request.data(), static_cast<uint32_t>(request.size()), &err)) << err;
    ASSERT_TRUE(sink.WaitForEvents(1, 3000));
    ASSERT_EQ(sink.Errors().size(), 0u);
    const Bytes reply = sink.Bursts().at(0);
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0x01, 0x03, 0x04, 0x10, 0x02, 0x10, 0x03}));
    EXPECT_TRUE(ModbusCrc16::Check(reply.data(), static_cast<int32_t>(reply.size())));
    EXPECT_EQ(sink.FirstChars(), 1);
    EXPECT_EQ(slave.RequestsAnswered().Reached(1), 1);

    // A request for another address gets no answer: the cycle stays open until stopped.
    Bytes other = {0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0, 0};
    ModbusCrc16::Append(other.data(), 6);
    port->StartRead(&sink, 0, 0);
    ASSERT_TRUE(port->Write(other.data(), static_cast<uint32_t>(other.size()), &err)) << err;
    EXPECT_FALSE(sink.WaitForEvents(2, 300));
    port->StopRead();
}

TEST_F(CommPortOnPty, PauseLongerThanIntervalSplitsBurstsAndEachNeedsItsStart) {
    port->StartRead(&sink, 0, 60);
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    // The second part comes once the first burst has ended: the pause is then longer than the
    // interval however late the receive thread ran.
    ASSERT_TRUE(sink.WaitForEvents(1, 2000));
    ASSERT_TRUE(pty.WriteMaster({4, 5}));
    EXPECT_FALSE(sink.WaitForEvents(2, 150)) << "the second part needs another StartRead";
    ASSERT_EQ(sink.Bursts().size(), 1u);
    EXPECT_EQ(sink.Bursts()[0], (Bytes{1, 2, 3}));

    port->StartRead(&sink, 0, 60);
    ASSERT_TRUE(sink.WaitForEvents(2, 2000));
    EXPECT_EQ(sink.Bursts()[1], (Bytes{4, 5}));
}

TEST_F(CommPortOnPty, PauseShorterThanIntervalKeepsOneBurst) {
    // The pause between the parts is short beside the interval even where a loaded machine holds up
    // this thread between the two writes.
    port->StartRead(&sink, 0, 1500);
    const auto start = Clock::now();
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pty.WriteMaster({4, 5}));
    ASSERT_TRUE(sink.WaitForEvents(1, 5000));
    EXPECT_GE(MsSince(start), 100 + 1500 - 20) << "the burst ends only after the interval of quiet";
    EXPECT_EQ(sink.Bursts().at(0), (Bytes{1, 2, 3, 4, 5}));
}

// The quiet that ends a burst is never cut short, also where its last stretch is watched in a spin:
// a burst read at once is handed over no sooner than the interval after the sink heard of its first
// bytes, however long the receive thread was held up between the two (as on a loaded machine).
TEST_F(CommPortOnPty, ABurstEndsNoSoonerThanTheIntervalAfterItsLastBytes) {
    for (const int intervalMs : {2, 5, 25}) {
        SCOPED_TRACE(intervalMs);
        CommSinkRecorder bursts;
        port->StartRead(&bursts, 0, intervalMs);
        ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
        ASSERT_TRUE(bursts.WaitForEvents(1, 3000));
        ASSERT_EQ(bursts.FirstCharTimes().size(), 1u);
        const auto quiet = bursts.Deliveries().at(0) - bursts.FirstCharTimes()[0];
        EXPECT_GE(quiet, std::chrono::milliseconds(intervalMs));
        EXPECT_EQ(bursts.Bursts().at(0), (Bytes{1, 2, 3}));
    }
}

TEST_F(CommPortOnPty, ByteCountEndsBurstAndRestWaitsForNextCycle) {
    port->StartRead(&sink, 4, 0);
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(sink.WaitForEvents(1, 2000));
    EXPECT_EQ(sink.Bursts()[0], (Bytes{1, 2, 3, 4}));
    port->StartRead(&sink, 0, 0);
    ASSERT_TRUE(sink.WaitForEvents(2, 2000));
    EXPECT_EQ(sink.Bursts()[1], (Bytes{5, 6, 7}));
}

// A sink that knows where a burst ends (a frame of known length) ends it at once, without the
// interval of quiet; what follows is the next cycle's.
TEST_F(CommPortOnPty, ASinkThatKnowsTheBurstIsWholeEndsItAtOnce) {
    class WholeAtThree : public CommSinkRecorder {
    public:
        bool BurstComplete(const uint8_t*, uint32_t n) override { return n >= 3; }
    } whole;
    // An interval far longer than a loaded machine holds up the receive thread: a burst handed over
    // well before it ends was not waited for.
    port->StartRead(&whole, 0, 5000);
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    ASSERT_TRUE(whole.WaitForEvents(1, 4000)) << "handed over without waiting for 5000 ms of quiet";
    EXPECT_EQ(whole.Bursts().at(0), (Bytes{1, 2, 3}));
    ASSERT_TRUE(pty.WriteMaster({4, 5, 6, 7}));
    port->StartRead(&whole, 0, 5000);
    ASSERT_TRUE(whole.WaitForEvents(2, 4000));
    EXPECT_EQ(whole.Bursts().at(1), (Bytes{4, 5, 6, 7}));
}

// A sink that asks for a shorter silence (the Modbus gap after a frame with a good CRC) has the burst
// ended after it, not after the interval; bytes it does not ask it for wait out the interval.
TEST_F(CommPortOnPty, ASinkThatAsksForAShorterSilenceHasTheBurstEndedAfterIt) {
    class GapAfterThree : public CommSinkRecorder {
    public:
        int64_t SilenceThatEndsBurstNs(const uint8_t*, uint32_t n) override { return n >= 3 ? 2000000 : 0; }
    } gap;
    port->StartRead(&gap, 0, 5000);
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    ASSERT_TRUE(gap.WaitForEvents(1, 4000)) << "handed over without waiting for 5000 ms of quiet";
    EXPECT_EQ(gap.Bursts().at(0), (Bytes{1, 2, 3}));
    port->StartRead(&gap, 0, 300);
    ASSERT_TRUE(pty.WriteMaster({4, 5}));
    ASSERT_TRUE(gap.WaitForEvents(2, 4000));
    const auto waited = gap.Deliveries().at(1) - gap.FirstCharTimes().at(1);
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "two bytes the sink did not end waited the interval";
}

// What the line held before is dropped; bytes of a burst that is still arriving are not, and say
// that the line is busy.
TEST_F(CommPortOnPty, PurgeDropsWhatTheLineHeldButNotABurstArriving) {
    ASSERT_TRUE(port->Open());
    ASSERT_TRUE(pty.WriteMaster({9, 9, 9}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(port->PurgeInput());
    // The burst stays open for its interval of quiet, long beside what a loaded machine holds up
    // this thread between the first bytes and the purge.
    port->StartRead(&sink, 0, 1500);
    ASSERT_TRUE(pty.WriteMaster({1, 2}));
    ASSERT_TRUE(EventuallyTrue([&] { return sink.FirstChars() == 1; }, 3000));
    EXPECT_FALSE(port->PurgeInput()) << "the burst is arriving";
    ASSERT_TRUE(sink.WaitForEvents(1, 5000));
    EXPECT_EQ(sink.Bursts().at(0), (Bytes{1, 2}));
    EXPECT_TRUE(port->PurgeInput());
}

// Bytes held by the kernel while a receive cycle runs or waits to run are a burst that has begun:
// the purge leaves them for the sink, which hears of them whole.
TEST_F(CommPortOnPty, PurgeLeavesBytesTheKernelHoldsForAReceiveCycle) {
    ASSERT_TRUE(port->Open());
    port->StopRead();
    ASSERT_TRUE(pty.WriteMaster({7, 7}));
    ASSERT_TRUE(EventuallyTrue([&] { return pty.PendingAtSlave() == 2; }, 3000));
    // Read or not yet, the burst stays open for an interval long beside a loaded machine's stalls.
    port->StartRead(&sink, 0, 1500);
    EXPECT_FALSE(port->PurgeInput()) << "a cycle is about to read them";
    ASSERT_TRUE(sink.WaitForEvents(1, 5000));
    EXPECT_EQ(sink.Bursts().at(0), (Bytes{7, 7}));
    EXPECT_TRUE(port->PurgeInput());
}

// A byte the far end has written is the line's from the moment the write returned: the line is never
// told empty while the kernel has still to hand that byte over to the reader, which it does in work of
// its own that a busy machine runs late. Each round begins on a line found empty, with no receive cycle
// to take the byte.
TEST_F(CommPortOnPty, ALineIsNotEmptyOnceTheFarEndsWriteReturned) {
    ASSERT_TRUE(port->Open());
    port->StopRead();
    constexpr int kRounds = 200;
    int toldEmpty = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(EventuallyTrue([&] { return port->PurgeInput() && port->LineEmptyNow(nullptr); }, 3000));
        ASSERT_TRUE(pty.WriteMaster({0x55}));
        if (port->LineEmptyNow(nullptr)) ++toldEmpty;
    }
    EXPECT_EQ(toldEmpty, 0) << "rounds of " << kRounds << " in which a byte written was not seen";
}

// The same for a purge while a receive cycle waits for bytes: the byte written just before is a burst
// that has begun, not a quiet line to send into. Each round's burst stays open for an interval long
// beside a loaded machine's stalls.
TEST_F(CommPortOnPty, APurgeRightAfterTheFarEndsWriteFindsItsByte) {
    ASSERT_TRUE(port->Open());
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round + 1);
        port->StartRead(&sink, 0, 1500);
        ASSERT_TRUE(pty.WriteMaster({0x55}));
        EXPECT_FALSE(port->PurgeInput()) << "the byte written was not seen";
        ASSERT_TRUE(sink.WaitForEvents(static_cast<size_t>(round) + 1, 5000));
    }
}

namespace {

// Starts the next cycle from inside each delivery, as the serial transport does.
class RereadingSink : public CommSinkRecorder {
public:
    explicit RereadingSink(CommPort* port) : port_(port) {}
    void OnData(const uint8_t* data, uint32_t n) override {
        CommSinkRecorder::OnData(data, n);
        port_->StartRead(this, 0, 1);
    }

private:
    CommPort* port_;
};

}  // namespace

// While a receive cycle runs the sink hears of every byte: a purge then drops nothing, not even bytes
// still on their way through the kernel (another master's frame on a shared line).
TEST_F(CommPortOnPty, PurgeWhileACycleRunsDropsNoByteOnItsWay) {
    RereadingSink rereading(port.get());
    port->StartRead(&rereading, 0, 1);
    constexpr size_t kBytes = 5000;
    for (size_t i = 0; i < kBytes; ++i) {
        ASSERT_TRUE(pty.WriteMaster({static_cast<uint8_t>(i)}));
        port->PurgeInput();
    }
    const auto heard = [&] {
        size_t n = 0;
        for (const Bytes& burst : rereading.Bursts()) n += burst.size();
        return n;
    };
    EXPECT_TRUE(EventuallyTrue([&] { return heard() == kBytes; }, 5000))
        << "the sink heard " << heard() << " of " << kBytes << " bytes";
    port->StopRead();
}

// Another descriptor of the line flushes the bytes poll has just seen, before the receive thread reads
// them: the read finds nothing, which is no hang-up, and the cycle goes on to the next bytes.
TEST_F(CommPortOnPty, BytesFlushedBeforeTheReadAreNoHangUp) {
    const int flusher = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(flusher, 0);
    RereadingSink rereading(port.get());
    port->StartRead(&rereading, 0, 1);
    for (int i = 0; i < 3000 && rereading.Errors().empty(); ++i) {
        ASSERT_TRUE(pty.WriteMaster({0x55}));
        tcflush(flusher, TCIFLUSH);
    }
    close(flusher);
    EXPECT_TRUE(rereading.Errors().empty()) << rereading.Errors().at(0);
    const size_t before = rereading.Bursts().size();
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    // Bytes that escaped the last flush may arrive as a burst of their own before these, or in front of
    // them in one burst: the cycle still reads when a burst after them ends with the three bytes.
    const auto endsWithTheBytes = [&] {
        const std::vector<Bytes> bursts = rereading.Bursts();
        for (size_t i = before; i < bursts.size(); ++i)
            if (bursts[i].size() >= 3 && Bytes(bursts[i].end() - 3, bursts[i].end()) == Bytes{1, 2, 3})
                return true;
        return false;
    };
    EXPECT_TRUE(EventuallyTrue(endsWithTheBytes, 5000)) << "the cycle still reads";
    port->StopRead();
}

// Poll shows the receive thread bytes and its read then finds none, every time: another opener of the
// line (the settings belong to the line) turns on line-by-line input, where a line that holds only the
// end-of-file character wakes a poll and reads as nothing. That is no hang-up: the cycle goes on and
// reads the next bytes.
TEST_F(CommPortOnPty, AReadThatFindsNothingAfterPollSawBytesIsNoHangUp) {
    ASSERT_TRUE(port->Open());
    const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(tcgetattr(other, &raw), 0);
    termios lineByLine = raw;
    lineByLine.c_lflag |= ICANON;
    lineByLine.c_cc[VEOF] = 0x04;
    ASSERT_EQ(tcsetattr(other, TCSANOW, &lineByLine), 0);
    const auto linePending = [&] {
        pollfd line{other, POLLIN, 0};
        return poll(&line, 1, 0) > 0 && (line.revents & POLLIN) != 0;
    };
    port->StartRead(&sink, 0, 20);
    ASSERT_TRUE(pty.WriteMaster({0x04}));
    EXPECT_TRUE(EventuallyTrue([&] { return !linePending(); }, 5000))
        << "the receive thread never read the line";
    ASSERT_EQ(tcsetattr(other, TCSANOW, &raw), 0);
    close(other);
    ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
    ASSERT_TRUE(sink.WaitForEvents(1, 5000)) << "the cycle ended without a word";
    EXPECT_TRUE(sink.Errors().empty()) << sink.Errors().at(0);
    EXPECT_EQ(sink.Bursts(), std::vector<Bytes>{(Bytes{1, 2, 3})});
}

TEST_F(CommPortOnPty, StopReadEndsWaitingCycleAndIsImmediateWhenIdle) {
    // On a clock that does not move, the stop's wait for the cycle cannot run out: a stop returns only
    // when it had nothing to wait for or the cycle it woke has ended, however late a busy machine runs
    // either thread.
    ManualClock clock;
    ScopedActiveClock active(clock);
    const auto stopReturnsUnaided = [&] {
        auto stopped = std::async(std::launch::async, [&] { port->StopRead(); });
        if (stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
        clock.Advance(60000);  // past any wait of the stop, so that the test goes on to report it
        return false;
    };
    ASSERT_TRUE(stopReturnsUnaided()) << "an idle stop waited";

    port->StartRead(&sink, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(stopReturnsUnaided()) << "the stop waited out its time instead of ending the waiting cycle";
    ASSERT_TRUE(pty.WriteMaster({9, 9}));
    EXPECT_FALSE(sink.WaitForEvents(1, 200)) << "a stopped cycle delivers nothing";
    // Nothing is flushed unheard: those bytes wait on the line for the next cycle, which takes them.
    port->StartRead(&sink, 0, 0);
    ASSERT_TRUE(sink.WaitForEvents(1, 5000)) << "the bytes that came while no cycle ran were lost";
    EXPECT_EQ(sink.Bursts(), std::vector<Bytes>{(Bytes{9, 9})});

    // A start stopped at once delivers nothing either, whether or not its cycle had begun.
    port->Close();
    port->StartRead(&sink, 0, 0);
    port->StopRead();
    ASSERT_TRUE(pty.WriteMaster({8}));
    EXPECT_FALSE(sink.WaitForEvents(2, 200));
    port.reset();  // its receive thread waits on this test's clock
}

TEST_F(CommPortOnPty, ConfigureClosesAndNextUseReopens) {
    ASSERT_TRUE(port->Open());
    port->Configure(pty.SlavePath().c_str(), 9600, 'E', 8, 2, 20);
    EXPECT_FALSE(port->IsOpen());
    const uint8_t byte = 0x55;
    const char* err = nullptr;
    ASSERT_TRUE(port->Write(&byte, 1, &err)) << err;
    EXPECT_EQ(pty.ReadMaster(8), Bytes{0x55});
}

// Whether the line is held exclusively, as a second opener sees it (-1 when it cannot be asked).
int LineHeldExclusively(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = -1;
    close(fd);
    return exclusive;
}

// A program killed while it holds the port leaves the line usable: the line outlives it (the pair
// keeps its far end open, as the simulator or a port bridge does), so nothing of the hold may belong
// to the line. Also run as an ordinary user, whom a left exclusive mode keeps out.
TEST_F(CommPortOnPty, KillingTheHolderLeavesTheLineUsable) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not support a fork of a threaded process; the other builds run it";
#endif
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        std::unique_ptr<CommPort> held(CreateCommPort());
        held->Configure(pty.SlavePath().c_str(), 19200, 'N', 8, 1, 20);
        const char answer = held->Open() ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');
    EXPECT_EQ(LineHeldExclusively(pty.SlavePath()), 0) << "the hold belongs to the line";
    EXPECT_FALSE(port->Open()) << "the line is shared with its holder";
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    EXPECT_EQ(LineHeldExclusively(pty.SlavePath()), 0);
    ASSERT_TRUE(port->Open()) << port->ErrorText();
    const uint8_t byte = 0x31;
    const char* err = nullptr;
    ASSERT_TRUE(port->Write(&byte, 1, &err)) << err;
    EXPECT_EQ(pty.ReadMaster(8), Bytes{byte});
}

// A second port on a line that one holds stays off it, also as root, until the first lets go.
TEST_F(CommPortOnPty, ASecondPortStaysOffAHeldLine) {
    std::unique_ptr<CommPort> second(CreateCommPort());
    second->Configure(pty.SlavePath().c_str(), 19200, 'N', 8, 1, 20);
    ASSERT_TRUE(port->Open());
    EXPECT_FALSE(second->Open());
    EXPECT_NE(std::string(second->ErrorText()).find(pty.SlavePath()), std::string::npos)
        << second->ErrorText();
    // One text, whoever runs it.
    EXPECT_NE(std::string(second->ErrorText()).find("in use by another program; close it there first"),
              std::string::npos)
        << second->ErrorText();
    port->Close();
    EXPECT_TRUE(second->Open()) << second->ErrorText();
}

// Runs `step` on a thread of its own that has put aside the capability that lets an administrator
// through a tty's exclusive mode (root has it, an engineer's account has not), so that the step
// meets the line as an ordinary user does. Capabilities belong to a thread: the test's keeps its own.
// Where the capability cannot be put aside, the step runs with it.
void RunWithoutAdminCapability(const std::function<void()>& step) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
            syscall(SYS_capset, &header, data);
        }
        step();
    }).join();
}

// Another program holds the line in the tty's exclusive mode: the open is refused as busy, and the
// port says that the line is in use and what to do, not the system's word for the refusal.
TEST_F(CommPortOnPty, ALineAnotherProgramHoldsExclusivelyIsToldAsInUse) {
    const int holder = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0) << std::strerror(errno);
    int plainOpenError = 0;
    RunWithoutAdminCapability([&] {
        const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        plainOpenError = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
    });
    if (plainOpenError != EBUSY) {
        close(holder);
        GTEST_SKIP() << "a second opener gets through the line's exclusive mode here ("
                     << (plainOpenError ? std::strerror(plainOpenError) : "it opened")
                     << "): this process keeps the administrator capability; the run as an ordinary "
                        "user has this case";
    }
    bool opened = true;
    std::string text;
    RunWithoutAdminCapability([&] {
        opened = port->Open();
        text = port->ErrorText();
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(text, "Communication error:(" + pty.SlavePath() +
                        ": in use by another program; close it there first).");
    // The holder lets go (the mode belongs to the line, which the pair keeps open).
    ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);
    close(holder);
    RunWithoutAdminCapability([&] { opened = port->Open(); });
    EXPECT_TRUE(opened) << port->ErrorText();
}

TEST_F(CommPortOnPty, DestroyingPortWithWaitingCycleIsClean) {
    port->StartRead(&sink, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto start = Clock::now();
    port.reset();
    EXPECT_LT(MsSince(start), 10000) << "the destroy waited for a read cycle that never ends";
    EXPECT_TRUE(sink.Errors().empty());
}

TEST_F(CommPortOnPty, HangUpOfTheLineIsReportedToTheSink) {
    // Peer side goes away while a cycle waits: the sink hears about it instead of waiting forever.
    auto* pair = new PtyPair;
    ASSERT_TRUE(pair->Ok());
    port->Configure(pair->SlavePath().c_str(), 9600, 'N', 8, 1, 20);
    port->StartRead(&sink, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    delete pair;
    ASSERT_TRUE(sink.WaitForEvents(1, 2000));
    ASSERT_EQ(sink.Errors().size(), 1u);
    EXPECT_EQ(sink.Errors()[0].rfind("4:Comm read error:(", 0), 0u) << sink.Errors()[0];
    EXPECT_EQ(sink.Errors()[0].find_first_of("\r\n"), std::string::npos) << "the text goes into a log line";
}

}  // namespace

namespace {

// A sink that starts the next cycle from inside a delivery, as the serial transport does, and
// lingers there so that a stop arrives while the delivery runs.
class RestartingSink : public CommSinkRecorder {
public:
    explicit RestartingSink(CommPort* port) : port_(port) {}
    void OnData(const uint8_t* data, uint32_t n) override {
        delivering_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port_->StartRead(this, 0, 0);
        CommSinkRecorder::OnData(data, n);
    }
    std::atomic<bool> delivering_{false};

private:
    CommPort* port_;
};

}  // namespace

TEST_F(CommPortOnPty, StopDuringADeliveryThatStartsTheNextCycleReturns) {
    // On a clock that does not move, only the end of the interrupted cycle can end the stop's wait.
    ManualClock clock;
    ScopedActiveClock active(clock);
    for (int round = 0; round < 20; ++round) {
        RestartingSink restarting(port.get());
        port->StartRead(&restarting, 0, 0);
        ASSERT_TRUE(pty.WriteMaster({1, 2, 3}));
        ASSERT_TRUE(EventuallyTrue([&] { return restarting.delivering_.load(); }, 5000)) << round;
        auto stopped = std::async(std::launch::async, [&] { port->StopRead(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the stop waited for a cycle that started after it, round " << round;
        port->StopRead();  // the cycle the delivery started
    }
    port.reset();  // its receive thread waits on this test's clock
}
