// Another master shares the line with us and asks our device too, run after run: it sends our very
// request inside our wait, reads other registers of our device whenever the line is quiet, asks for more
// coils than a read may, or writes a register while we read coils. The device answers every request
// in the order it came, 20 ms each, and every answer carries a count of the answers it gave before, so
// that an answer taken for another request's shows. Each of our reads gets the answer the device gave
// that very request, or fails with status 7 (another master asked too); none gets another's.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/device_access/SerialLineSteps.h"

namespace {

using namespace serial_line_steps;
using Clock = std::chrono::steady_clock;

enum class Other {
    kSameRequestInOurWait,  // our very request, 3-12 ms after ours
    kBusyReads,      // a read of one of registers 200-249 15-45 ms after its last was answered, once the
                     // line is quiet
    kFloodingReads,  // the same every 15-45 ms while the line is quiet, answered or not: more than the
                     // device can answer
    kIllegalReadInOurWait,  // a read of 4000 coils, 3-12 ms after ours: refused with exception 3
    kWriteInOurWait,        // a register write, 3-12 ms after ours
};

struct BusyCase {
    const char* name;
    Other other;
    Bytes ours;  // our read of device 1
    // How many of the runs' reads (kRuns x kReads) the order on the line proves ours at least. Where
    // another master asks only inside our wait, most. One that asks whenever the line is quiet puts its
    // requests within the line's receive delay of ours as often as a busy machine reads them late: some
    // are proved, a busy machine leaving fewer. One that asks more than the device can answer leaves
    // every answer past telling: the row holds only that no read gets another's answer, and that each
    // fails as one no answer is proved ours for (status 7).
    int answeredAtLeast;
};
void PrintTo(const BusyCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uint8_t kDevice = 1;
constexpr int kAnswerMs = 20;
constexpr size_t kRequestsHeld = 4;

// The device on the far end of the line, and the other master beside it.
class DeviceAndAnotherMaster {
public:
    DeviceAndAnotherMaster(PtyPair& pty, Other other, unsigned seed)
        : pty_(pty), other_(other), random_(seed) {}
    ~DeviceAndAnotherMaster() { Stop(); }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The answer the device gave each of our requests, in the order they came; an empty one for a
    // request it has not answered yet.
    std::vector<Bytes> OurAnswers() {
        std::lock_guard<std::mutex> guard(lock_);
        return ourAnswers_;
    }
    int TheirRequests() const { return theirRequests_.load(); }

private:
    struct Asked {
        Bytes frame;
        bool ours;
        size_t index;  // of ours
    };

    // The answer PDU of the request PDU: registers hold their number times 16 and the count of answers
    // given so far; coils are mostly off, a few on where the count says; a write is repeated.
    Bytes AnswerOf(const Bytes& pdu) {
        const int start = pdu[1] << 8 | pdu[2];
        const int quantity = pdu[3] << 8 | pdu[4];
        const int given = answersGiven_++;
        switch (pdu[0]) {
            case 0x01: {
                if (quantity < 1 || quantity > 2000) return {0x81, 0x03};
                Bytes answer = {0x01, static_cast<uint8_t>((quantity + 7) / 8)};
                answer.resize(2 + static_cast<size_t>(answer[1]), 0);
                for (int i = 0; i < quantity; ++i)
                    if ((start + i + given) % 13 == 0) answer[2 + static_cast<size_t>(i / 8)] |= 1 << (i % 8);
                return answer;
            }
            case 0x03: {
                Bytes answer = {0x03, static_cast<uint8_t>(2 * quantity)};
                for (int i = 0; i < quantity; ++i) {
                    const int value = ((start + i) * 16 + given) & 0xFFFF;
                    answer.push_back(static_cast<uint8_t>(value >> 8));
                    answer.push_back(static_cast<uint8_t>(value));
                }
                return answer;
            }
            default:
                return pdu;
        }
    }

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // Their request; each one in our wait comes 3-12 ms after ours.
    Bytes TheirRequest(const Bytes& ours) {
        switch (other_) {
            case Other::kSameRequestInOurWait:
                return ours;
            case Other::kBusyReads:
            case Other::kFloodingReads: {
                const auto reg = static_cast<uint8_t>(200 + Between(0, 49));
                return Frame(kDevice, {0x03, 0x00, reg, 0x00, 0x01});
            }
            case Other::kIllegalReadInOurWait:
                return Frame(kDevice, {0x01, 0x00, 0x00, 0x0F, 0xA0});
            case Other::kWriteInOurWait:
                return Frame(kDevice, {0x06, 0x01, 0x2C, 0x00, static_cast<uint8_t>(Between(0, 255))});
        }
        return {};
    }

    void Put(const Bytes& bytes) {
        pty_.WriteMaster(bytes);
        lastOnLine_ = Clock::now();
    }

    void Run() {
        Bytes pending;  // our bytes not yet a whole request (every request of ours is 8 bytes)
        std::deque<Asked> asked;
        Clock::time_point busyFrom{};  // when the device began the request at the head
        Clock::time_point theirsAt = Clock::time_point::max();
        Bytes theirsDue;
        Clock::time_point nextBusy = Clock::now() + std::chrono::milliseconds(Between(15, 45));
        Clock::time_point lastTheirs{};
        size_t ours = 0;
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            if (now >= theirsAt) {
                Put(theirsDue);
                ++theirRequests_;
                // A device holds a few requests while it works; one that comes beyond them is lost.
                if (asked.size() < kRequestsHeld) asked.push_back({theirsDue, false, 0});
                if (asked.size() == 1) busyFrom = now;
                theirsAt = Clock::time_point::max();
            }
            if (!asked.empty() && now >= busyFrom + std::chrono::milliseconds(kAnswerMs)) {
                const Asked head = asked.front();
                asked.pop_front();
                const Bytes pdu(head.frame.begin() + 1, head.frame.end() - 2);
                const Bytes answer = AnswerOf(pdu);
                Put(Frame(kDevice, answer));
                if (!head.ours && other_ != Other::kFloodingReads)
                    nextBusy = now + std::chrono::milliseconds(Between(15, 45));
                if (head.ours) {
                    std::lock_guard<std::mutex> guard(lock_);
                    ourAnswers_[head.index] = answer;
                }
                busyFrom = now;
                continue;
            }
            // Quiet: no bytes on the line for a while, though the device may be working on an answer.
            const bool quiet = pending.empty() && now - lastOnLine_ > std::chrono::milliseconds(3);
            // A master asks once its last request was answered (or in vain for a reply time-out).
            const bool theirsOpen =
                std::any_of(asked.begin(), asked.end(), [](const Asked& a) { return !a.ours; }) &&
                now - lastTheirs < std::chrono::milliseconds(kReplyTimeoutMs);
            const bool asks = other_ == Other::kFloodingReads || (other_ == Other::kBusyReads && !theirsOpen);
            if (asks && quiet && now >= nextBusy) {
                lastTheirs = now;
                theirsDue = TheirRequest({});
                theirsAt = now;
                nextBusy = now + std::chrono::milliseconds(Between(15, 45));
                continue;
            }
            pollfd fd{pty_.MasterFd(), POLLIN, 0};
            if (poll(&fd, 1, 1) <= 0 || !(fd.revents & POLLIN)) continue;
            uint8_t bytes[256];
            const ssize_t n = read(pty_.MasterFd(), bytes, sizeof bytes);
            if (n <= 0) continue;
            lastOnLine_ = Clock::now();
            pending.insert(pending.end(), bytes, bytes + n);
            while (pending.size() >= 8) {
                const Bytes frame(pending.begin(), pending.begin() + 8);
                pending.erase(pending.begin(), pending.begin() + 8);
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    ourAnswers_.emplace_back();
                }
                if (asked.size() < kRequestsHeld) asked.push_back({frame, true, ours});
                ++ours;
                if (asked.size() == 1) busyFrom = lastOnLine_;
                if (other_ != Other::kBusyReads && other_ != Other::kFloodingReads) {
                    theirsDue = TheirRequest(frame);
                    theirsAt = lastOnLine_ + std::chrono::milliseconds(Between(3, 12));
                }
            }
        }
    }

    PtyPair& pty_;
    const Other other_;
    std::mt19937 random_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> theirRequests_{0};
    int answersGiven_ = 0;
    Clock::time_point lastOnLine_{};
    std::mutex lock_;
    std::vector<Bytes> ourAnswers_;
};

constexpr int kRuns = 3, kReads = 60;

class AnotherMasterRunAfterRun : public ::testing::TestWithParam<BusyCase> {};

TEST_P(AnotherMasterRunAfterRun, NoReadGetsAnotherRequestsAnswer) {
    const BusyCase& c = GetParam();
    int answeredInAllRuns = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run + 1);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        DeviceAndAnotherMaster far(pty, c.other, static_cast<unsigned>(run + 1));
        RecordingMsgMgr msgs;
        CountingCommNet net;
        net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
        far.Start();
        struct Taken {
            size_t request;
            Bytes pdu;
        };
        std::vector<Taken> taken;
        int otherMaster = 0, timedOut = 0, failedOtherwise = 0;
        std::string failures;
        for (int i = 0; i < kReads; ++i) {
            const size_t sendsBefore = net.Sends().size();
            RefHolder<MBResult> result =
                SendDeviceRequest(&net, kDevice, c.ours.data(), static_cast<int32_t>(c.ours.size()), 0);
            if (result->Status() == kMBComplete && net.Sends().size() == sendsBefore + 1) {
                taken.push_back({sendsBefore, Bytes(result->Pdu(), result->Pdu() + result->PduLength())});
            } else if (result->Status() == kMBTimeout) {
                ++timedOut;  // the device passed our request over
            } else if (result->Status() == kMBOtherMaster) {
                ++otherMaster;
            } else {
                ++failedOtherwise;
                failures += std::string("\n  ") + result->ErrorText();
            }
        }
        // The far end notes each answer as it puts it on the line, so every answer taken is noted once
        // its thread has ended.
        far.Stop();
        const std::vector<Bytes> answers = far.OurAnswers();
        int wrong = 0;
        for (const Taken& t : taken) {
            if (t.request >= answers.size() || answers[t.request] != t.pdu) {
                ++wrong;
                ADD_FAILURE() << "read " << t.request + 1 << " got " << ::testing::PrintToString(t.pdu)
                              << ", the device answered it "
                              << (t.request < answers.size() ? ::testing::PrintToString(answers[t.request])
                                                             : std::string("nothing"));
            }
        }
        std::printf(
            "%s run %d: %zu answered, %d wrong, %d status 7, %d timed out, %d failed otherwise; %d requests "
            "of "
            "theirs\n",
            c.name, run + 1, taken.size(), wrong, otherMaster, timedOut, failedOtherwise,
            far.TheirRequests());
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(failedOtherwise, 0) << failures;
        EXPECT_GT(far.TheirRequests(), 0) << "the other master asked nothing";
        if (c.answeredAtLeast == 0) {
            EXPECT_EQ(otherMaster + timedOut, kReads - static_cast<int>(taken.size()));
            EXPECT_GE(otherMaster, kReads / 2) << "reads not answered fail as unproved, not as timed out";
        }
        answeredInAllRuns += static_cast<int>(taken.size());
    }
    // What the order proves is taken.
    EXPECT_GE(answeredInAllRuns, c.answeredAtLeast) << "of " << kRuns * kReads << " reads";
}

// Our reads: one register; five coils, whose answer an exception to any coil read also fits; 24 coils,
// mostly off, whose answers read as coil reads from 768 on as well.
const Bytes kRegisterRead = {0x03, 0x00, 0x07, 0x00, 0x01};
const Bytes kFiveCoilsRead = {0x01, 0x00, 0x00, 0x00, 0x05};
const Bytes kPointsRead = {0x01, 0x00, 0x00, 0x00, 0x18};

INSTANTIATE_TEST_SUITE_P(
    CommNet, AnotherMasterRunAfterRun,
    ::testing::Values(
        BusyCase{"SameRequestInOurWait", Other::kSameRequestInOurWait, kRegisterRead, kRuns* kReads / 2},
        BusyCase{"BusyReadsOfOtherRegisters", Other::kBusyReads, kRegisterRead, kRuns* kReads / 6},
        BusyCase{"FloodingReadsOfOtherRegisters", Other::kFloodingReads, kRegisterRead, 0},
        BusyCase{"IllegalCoilReadInOurWait", Other::kIllegalReadInOurWait, kFiveCoilsRead, kRuns* kReads / 2},
        BusyCase{"WriteInOurCoilReadsWait", Other::kWriteInOurWait, kPointsRead, kRuns* kReads / 2}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

}  // namespace
