// Another master shares the line with us and asks our device too, run after run: it sends our very
// request inside our wait, reads other registers of our device whenever the line is quiet, asks for more
// coils than a read may, or writes a register while we read coils. The device answers every request
// in the order it came, 20 ms each, and every answer carries a count of the answers it gave before, so
// that an answer taken for another request's shows. Each of our reads gets the answer the device gave
// that very request, or fails with status 7 (another master asked too); none gets another's. The far
// end notes where each frame it wrote lies in the stream of its bytes, and the transport when it was
// handed each burst and found the line empty: every read whose answer the order and timing on the line
// prove ours, as the transport reads them, must have taken it.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_access/RtuBurst.h"
#include "tests/device_access/HandedBursts.h"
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
    // Whether the device's answer to ours reads as an answer to their requests too: then only the order
    // of requests and answers on the line proves it ours.
    bool answerFitsTheirs;
    // Whether the other master asks without waiting for its answers, so that the transport's turns grow
    // past what it judges: every answer is then past telling, and each read fails as one no answer is
    // proved ours for (status 7), whatever the order on the line.
    bool pastTelling = false;
};
void PrintTo(const BusyCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uint8_t kDevice = 1;
constexpr int kAnswerMs = 20;
constexpr size_t kRequestsHeld = 4;

// One thing the far end did on the line.
struct LineEvent {
    enum Kind { kOurRequest, kTheirRequest, kOurAnswer, kTheirAnswer };
    Kind kind;
    size_t index;   // of our request (kOurRequest, kOurAnswer) or of theirs (kTheirRequest, kTheirAnswer)
    size_t offset;  // where its bytes begin in the stream of those the far end wrote
    size_t length;  // 0 for our request, which it read
};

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
    // What it did on the line, in order: every frame it wrote (where in the stream of its bytes), and
    // each of our requests as it read it.
    std::vector<LineEvent> LineRecord() {
        std::lock_guard<std::mutex> guard(lock_);
        return record_;
    }
    Bytes BytesWritten() {
        std::lock_guard<std::mutex> guard(lock_);
        return bytesWritten_;
    }
    int TheirRequests() const { return theirRequests_.load(); }

private:
    struct Asked {
        Bytes frame;
        bool ours;
        size_t index;  // of ours, or of theirs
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

    void Put(const Bytes& bytes, LineEvent::Kind kind, size_t index) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            record_.push_back({kind, index, written_, bytes.size()});
        }
        pty_.WriteMaster(bytes);
        written_ += bytes.size();
        {
            std::lock_guard<std::mutex> guard(lock_);
            bytesWritten_.insert(bytesWritten_.end(), bytes.begin(), bytes.end());
        }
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
                const auto theirs = static_cast<size_t>(theirRequests_++);
                Put(theirsDue, LineEvent::kTheirRequest, theirs);
                // A device holds a few requests while it works; one that comes beyond them is lost.
                if (asked.size() < kRequestsHeld) asked.push_back({theirsDue, false, theirs});
                if (asked.size() == 1) busyFrom = now;
                theirsAt = Clock::time_point::max();
            }
            if (!asked.empty() && now >= busyFrom + std::chrono::milliseconds(kAnswerMs)) {
                const Asked head = asked.front();
                asked.pop_front();
                const Bytes pdu(head.frame.begin() + 1, head.frame.end() - 2);
                const Bytes answer = AnswerOf(pdu);
                Put(Frame(kDevice, answer), head.ours ? LineEvent::kOurAnswer : LineEvent::kTheirAnswer,
                    head.index);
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
                    record_.push_back({LineEvent::kOurRequest, ours, written_, 0});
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
    size_t written_ = 0;  // bytes put on the line so far
    std::mutex lock_;
    std::vector<Bytes> ourAnswers_;
    std::vector<LineEvent> record_;
    Bytes bytesWritten_;
};

// The line as it went in one run: what the far end did, and what the transport was handed and when.
class LineAsItWent {
public:
    LineAsItWent(std::vector<LineEvent> record, Bytes written, Bytes ourRequest, BurstRecordingNet& net)
        : record_(std::move(record)),
          bursts_(net.Bursts()),
          sends_(net.Sends()),
          net_(net),
          written_(std::move(written)),
          ourRequest_(std::move(ourRequest)) {}

    // Why the order and timing on the line do not prove the device's answer to our request `request`
    // (counted from 0) ours, as the transport reads them; empty when they do, and it must be taken.
    //
    // The transport waits the reply time-out from the moment the request went out. An answer that fits
    // none of the other master's requests is ours once it is in hand. One that fits theirs too is proved
    // ours only when every request of theirs still open beside ours stands in a known place, and the
    // device's answers to them are in hand as well, and no other request of theirs came before those
    // answers: a request handed over before ours went out, or first in a burst begun before, stands
    // before ours; one in a burst begun after the transport found the line empty, the receive delay
    // after ours, stands after it; of any other nothing tells. A copy of our request that is the first
    // thing on the line after it reads as the line's echo; any other copy leaves the answers in doubt.
    std::string WhyNotProved(size_t request, bool answerFitsTheirs) {
        if (request >= sends_.size()) return "it never went out";
        const Clock::time_point sent = sends_[request];
        const Clock::time_point due = sent + std::chrono::milliseconds(kReplyTimeoutMs);
        const LineEvent* answer = Find(LineEvent::kOurAnswer, request);
        if (!answer) return "the device never answered it";
        const std::optional<Burst> answerBurst = Handed(*answer);
        if (!answerBurst || answerBurst->handed >= due)
            return "its answer was not in hand within the reply time-out";
        // A request of ours whose answer came late leaves the next one's answer in doubt; so does an
        // answer that reads as a request of another master too (one a device would serve): its answer
        // may still be due.
        if (request > 0) {
            const LineEvent* before = Find(LineEvent::kOurAnswer, request - 1);
            const std::optional<Burst> beforeBurst = before ? Handed(*before) : std::nullopt;
            if (!beforeBurst ||
                beforeBurst->handed >= sends_[request - 1] + std::chrono::milliseconds(kReplyTimeoutMs))
                return "the answer to the read before was not in hand within its reply time-out";
            if (ReadsAsRequest(*before)) return "the answer to the read before reads as a request too";
        }
        if (!answerFitsTheirs) return "";
        // Two answers that both fit ours, handed over at once, tell nothing of whose came first.
        for (const LineEvent& theirAnswer : record_) {
            if (theirAnswer.kind != LineEvent::kTheirAnswer) continue;
            const std::optional<Burst> burst = Handed(theirAnswer);
            if (burst && burst->from == answerBurst->from) return "another answer came in the burst of ours";
        }
        const std::optional<Clock::time_point> foundEmpty = net_.LineFoundEmptyAfter(request);
        const LineEvent* ours = Find(LineEvent::kOurRequest, request);
        int open = 0;
        size_t lastNeeded = answer->offset;  // the last answer the proof needs
        for (const LineEvent& theirs : record_) {
            if (theirs.kind != LineEvent::kTheirRequest || theirs.offset >= answer->offset) continue;
            const std::optional<Burst> theirsBurst = Handed(theirs);
            const LineEvent* theirAnswer = Find(LineEvent::kTheirAnswer, theirs.index);
            const std::optional<Burst> theirAnswerBurst = theirAnswer ? Handed(*theirAnswer) : std::nullopt;
            // Answered before ours went out, or past due before it (the device passed it over): settled.
            if (theirAnswerBurst && theirAnswerBurst->handed < sent) continue;
            if (!theirAnswer && theirsBurst &&
                theirsBurst->handed + std::chrono::milliseconds(kReplyTimeoutMs + kClockStepMs) < sent)
                continue;
            if (!theirsBurst) return "a request of theirs came split over two bursts";
            if (IsCopyOfOurs(theirs)) {
                if (ours && IsFirstAfter(*ours, theirs)) continue;
                return "a copy of our request was open when ours went out";
            }
            if (!theirAnswerBurst || theirAnswerBurst->handed >= due)
                return "the answer to a request of theirs beside ours was not in hand within the reply "
                       "time-out";
            const bool before = theirsBurst->handed < sent ||
                                (theirsBurst->began < sent && theirs.offset == theirsBurst->from);
            const bool after = foundEmpty && theirsBurst->began > *foundEmpty;
            if (!before && !after) return "a request of theirs came within the receive delay of ours";
            ++open;
            lastNeeded = std::max(lastNeeded, theirAnswer->offset);
        }
        // A request of theirs that came before the answers did leaves the device free to have passed
        // ours over and answered it.
        for (const LineEvent& theirs : record_) {
            if (open > 0 && theirs.kind == LineEvent::kTheirRequest && theirs.offset > answer->offset &&
                theirs.offset < lastNeeded)
                return "another request of theirs came before the answers that tell whose is whose";
        }
        if (open > kOpenJudged)
            return "more requests of theirs were open beside ours than the transport judges";
        return "";
    }

    // Whether the bytes handed are those the far end wrote, as far as both go: else no frame can be
    // placed in a burst.
    bool SameBytes() {
        const Bytes handed = net_.BytesHanded();
        const size_t both = std::min(handed.size(), written_.size());
        return std::equal(handed.begin(), handed.begin() + static_cast<long>(both), written_.begin());
    }

private:
    using Burst = BurstRecordingNet::Burst;
    // The ms clock the transport keeps the others' requests by may step a millisecond either way.
    static constexpr int kClockStepMs = 2;
    // Requests of another master beside ours the transport judges; with ours, fewer than its limit.
    static constexpr int kOpenJudged = 7;

    const LineEvent* Find(LineEvent::Kind kind, size_t index) const {
        for (const LineEvent& e : record_)
            if (e.kind == kind && e.index == index) return &e;
        return nullptr;
    }
    std::optional<Burst> Handed(const LineEvent& e) const {
        return BurstHolding(bursts_, e.offset, e.length);
    }
    // Whether `later` is the first frame the far end wrote after it read `earlier`.
    bool IsFirstAfter(const LineEvent& earlier, const LineEvent& later) const {
        for (const LineEvent& e : record_) {
            if (e.length > 0 && e.offset >= earlier.offset) return &e == &later;
        }
        return false;
    }
    bool ReadsAsRequest(const LineEvent& frame) const {
        return frame.offset + frame.length <= written_.size() &&
               HasRequestShape(written_.data() + frame.offset, static_cast<int32_t>(frame.length));
    }
    bool IsCopyOfOurs(const LineEvent& theirs) const {
        return theirs.length == ourRequest_.size() && theirs.offset + theirs.length <= written_.size() &&
               std::equal(ourRequest_.begin(), ourRequest_.end(),
                          written_.begin() + static_cast<long>(theirs.offset));
    }

    std::vector<LineEvent> record_;
    std::vector<Burst> bursts_;
    std::vector<Clock::time_point> sends_;
    BurstRecordingNet& net_;
    Bytes written_;
    Bytes ourRequest_;
};

constexpr int kRuns = 3, kReads = 60;

class AnotherMasterRunAfterRun : public ::testing::TestWithParam<BusyCase> {};

TEST_P(AnotherMasterRunAfterRun, NoReadGetsAnotherRequestsAnswer) {
    const BusyCase& c = GetParam();
    int answeredInAllRuns = 0, provedInAllRuns = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run + 1);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        DeviceAndAnotherMaster far(pty, c.other, static_cast<unsigned>(run + 1));
        RecordingMsgMgr msgs;
        BurstRecordingNet net;
        net.Configure(pty.SlavePath().c_str(), 19200, kReplyTimeoutMs, 'N');
        far.Start();
        struct Taken {
            size_t request;
            Bytes pdu;
        };
        std::vector<Taken> taken;
        std::vector<bool> takenBySend;  // per frame sent: whether the read that sent it took an answer
        int otherMaster = 0, timedOut = 0, failedOtherwise = 0;
        std::string failures;
        for (int i = 0; i < kReads; ++i) {
            const size_t sendsBefore = net.Sends().size();
            RefHolder<MBResult> result =
                SendDeviceRequest(&net, kDevice, c.ours.data(), static_cast<int32_t>(c.ours.size()), 0);
            const bool oneSent = net.Sends().size() == sendsBefore + 1;
            takenBySend.resize(net.Sends().size(), false);
            if (result->Status() == kMBComplete && oneSent) {
                taken.push_back({sendsBefore, Bytes(result->Pdu(), result->Pdu() + result->PduLength())});
                takenBySend[sendsBefore] = true;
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
        // Every read whose answer the order and timing on the line prove ours took it.
        LineAsItWent line(far.LineRecord(), far.BytesWritten(), Frame(kDevice, c.ours), net);
        ASSERT_TRUE(line.SameBytes()) << "the transport was handed other bytes than the far end wrote";
        int proved = 0, provedNotTaken = 0;
        std::string notTaken;
        for (size_t send = 0; send < takenBySend.size() && !c.pastTelling; ++send) {
            if (!line.WhyNotProved(send, c.answerFitsTheirs).empty()) continue;
            ++proved;
            if (takenBySend[send]) continue;
            ++provedNotTaken;
            notTaken += " " + std::to_string(send + 1);
        }
        std::printf(
            "%s run %d: %zu answered, %d wrong, %d status 7, %d timed out, %d failed otherwise; %d requests "
            "of theirs; %d proved ours by the line\n",
            c.name, run + 1, taken.size(), wrong, otherMaster, timedOut, failedOtherwise, far.TheirRequests(),
            proved);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(provedNotTaken, 0) << "reads proved ours by the line but not taken:" << notTaken;
        EXPECT_EQ(failedOtherwise, 0) << failures;
        EXPECT_GT(far.TheirRequests(), 0) << "the other master asked nothing";
        if (c.pastTelling) {
            EXPECT_EQ(otherMaster + timedOut, kReads - static_cast<int>(taken.size()));
            EXPECT_GE(otherMaster, kReads / 2) << "reads not answered fail as unproved, not as timed out";
        }
        answeredInAllRuns += static_cast<int>(taken.size());
        provedInAllRuns += proved;
    }
    std::printf("%s: %d of %d reads answered, %d proved ours by the line\n", c.name, answeredInAllRuns,
                kRuns * kReads, provedInAllRuns);
}

// Our reads: one register; five coils, whose answer an exception to any coil read also fits; 24 coils,
// mostly off, whose answers read as coil reads from 768 on as well.
const Bytes kRegisterRead = {0x03, 0x00, 0x07, 0x00, 0x01};
const Bytes kFiveCoilsRead = {0x01, 0x00, 0x00, 0x00, 0x05};
const Bytes kPointsRead = {0x01, 0x00, 0x00, 0x00, 0x18};

INSTANTIATE_TEST_SUITE_P(
    CommNet, AnotherMasterRunAfterRun,
    ::testing::Values(
        BusyCase{"SameRequestInOurWait", Other::kSameRequestInOurWait, kRegisterRead, true},
        BusyCase{"BusyReadsOfOtherRegisters", Other::kBusyReads, kRegisterRead, true},
        BusyCase{"FloodingReadsOfOtherRegisters", Other::kFloodingReads, kRegisterRead, true, true},
        BusyCase{"IllegalCoilReadInOurWait", Other::kIllegalReadInOurWait, kFiveCoilsRead, false},
        BusyCase{"WriteInOurCoilReadsWait", Other::kWriteInOurWait, kPointsRead, false}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

}  // namespace
