// The simulator's pty side as a line: it stops when told even while nobody reads its replies, bytes
// that never pause cannot grow its request buffer without bound, and its transcript keeps the line's
// order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fieldsim/FieldSim.h"
#include "fieldsim/SimCrc.h"
#include "tests/fieldsim/ReadUntilQuiet.h"

namespace fieldsim {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes WithCrc(Bytes frame) {
    const uint16_t crc = BitwiseCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

class PtyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        DeviceSetup device;
        device.address = 5;
        device.scanSize = 5000;
        device.scanChunk = 240;  // long replies fill the line quickly
        options.devices = {device};
        std::string error;
        sim_ = StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        line_ = open(sim_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line_, 0);
    }
    void TearDown() override {
        if (line_ >= 0) close(line_);
    }

    int Received() const {
        int n = 0;
        for (const TranscriptEntry& entry : sim_->Transcript())
            n += entry.direction == TranscriptEntry::kReceived;
        return n;
    }
    bool Noted(const std::string& part) const {
        for (const TranscriptEntry& entry : sim_->Transcript())
            if (entry.note.find(part) != std::string::npos) return true;
        return false;
    }
    // Bytes the simulator has read off the line: received as a frame, or dropped with a note saying how
    // many.
    size_t BytesTaken() const {
        size_t n = 0;
        for (const TranscriptEntry& entry : sim_->Transcript()) {
            if (entry.direction == TranscriptEntry::kReceived) n += entry.bytes.size();
            if (entry.note.find(" bytes without a pause") != std::string::npos) n += std::stoul(entry.note);
        }
        return n;
    }
    void Write(const Bytes& bytes) {
        ASSERT_EQ(write(line_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    Bytes ReadLine(int firstMs) { return ReadUntilQuiet(line_, firstMs, 30); }

    std::unique_ptr<FieldSim> sim_;
    int line_ = -1;
};

TEST_F(PtyLineTest, StopsWhileNobodyReadsItsReplies) {
    const Bytes scan = WithCrc({5, 0x46, 4});
    // Requests one at a time, each taken before the next goes out, none of the replies read, until the
    // simulator notes that its replies find no room on the line.
    bool full = false;
    for (int sent = 0; sent < 1000 && !full; ++sent) {
        const int before = Received();
        Write(scan);
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Received() == before && !Noted("nobody reads the line") && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        full = Noted("nobody reads the line");
    }
    ASSERT_TRUE(full) << "the line never filled";

    auto stopped = std::async(std::launch::async, [this] { sim_->Stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Free a simulator stuck on the full line, so that the test can end and say so.
    while (stopped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) ReadLine(0);
    EXPECT_TRUE(inTime) << "the simulator did not stop while its replies went unread";
}

TEST_F(PtyLineTest, BytesWithoutAPauseAreDroppedOnceTheyExceedAFrame) {
    constexpr size_t kJunk = 1000;
    Write(Bytes(kJunk, 0xAA));
    // The next request goes out once the simulator has taken every byte before it: sent any sooner, it
    // would join the bytes still on their way without a pause, and go with them.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (BytesTaken() < kJunk && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(BytesTaken(), kJunk);
    for (const TranscriptEntry& entry : sim_->Transcript()) EXPECT_LE(entry.bytes.size(), 256u) << entry.note;
    EXPECT_TRUE(Noted("more than a frame holds"));

    // The line recovers: the next request is answered.
    Write(WithCrc({5, 0x46, 10}));
    const Bytes reply = ReadLine(2000);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[0], 5);
    EXPECT_EQ(reply[1], 0x46);
    EXPECT_EQ(reply[2], 'E');
}

TEST_F(PtyLineTest, OnAnEchoingLineTheTranscriptShowsEachRequestBeforeItsEcho) {
    sim_->SetLineEcho(3);
    const Bytes ident = WithCrc({5, 0x46, 3});
    Bytes corrupt = ident;
    corrupt.back() ^= 0xFF;
    // A request that is answered, and one the device ignores: the adapter repeats both.
    const struct {
        Bytes request;
        size_t entries;  // the request, its echo and the answer where there is one
    } kCases[] = {{ident, 3}, {corrupt, 2}};
    for (const auto& c : kCases) {
        sim_->ClearTranscript();
        Write(c.request);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (sim_->Transcript().size() < c.entries && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReadLine(0);
        const std::vector<TranscriptEntry> entries = sim_->Transcript();
        ASSERT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[0].direction, TranscriptEntry::kReceived) << entries[0].note;
        EXPECT_EQ(entries[0].bytes, c.request);
        EXPECT_EQ(entries[1].direction, TranscriptEntry::kSent);
        EXPECT_EQ(entries[1].note, "echo");
        for (size_t i = 1; i < entries.size(); ++i)
            EXPECT_GE(entries[i].micros, entries[i - 1].micros) << "entry " << i << ": " << entries[i].note;
    }
}

}  // namespace
}  // namespace fieldsim
