#pragma once
// A serial line on a pty, request by request: the far end answers each request by a script of its own
// (ScriptedLinePeer), another master's frames can be put on the line while no request waits, and every
// request must get its own answer or the failure named for it, never another request's answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceRequest.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/support/serial/ScriptedLinePeer.h"

namespace serial_line_steps {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kReplyTimeoutMs = 300;

inline Bytes Frame(uint8_t device, const Bytes& pdu) {
    Bytes frame = {device};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return WithBitwiseCrc(frame);
}
inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CountingCommNet;

struct LineStep {
    uint8_t device;
    Bytes pdu;
    LineScript far;              // how the far end answers
    std::optional<Bytes> reply;  // the reply PDU the request must get; none: it must fail
    int32_t failure = kMBTimeout;
    bool configureFirst = false;  // the port is configured again before the request, as a job does
    // When set, the far end's answers, not a reply time-out, end the request: it is given seconds more
    // than its reply time-out (kAnswerEndsItAllowanceMs), and must end well within half its last frame's wait
    // after that frame went out (its own, or the read that settles it, which waits the configured
    // time-out); a settling read must go out within the write's wait and half its own after the write.
    bool answersEndIt = false;
    // Frames another master puts on the line before the request, taken by the transport before the
    // request goes out.
    Bytes before = {};
    // When set, the request is a write that gets only its copy back: the transport then asks the
    // device one read, which the far end answers by this script.
    std::optional<LineScript> probeFar = std::nullopt;
    // Waited before the request, so that what is still due on the line has had its time.
    int32_t pauseFirstMs = 0;
    // The request goes out once the far end has played out its answers to every earlier request and the
    // transport has read them: nothing of them comes after it, however late the far end is.
    bool afterTheFarEndIsDone = false;
    // When set, whether the timing the step is about held as the transport met it: a run in which the
    // far end or the receive thread was held up past it proves nothing, and the case is run again.
    std::function<bool(CountingCommNet&)> timingHeld = nullptr;
};

// The step, sent once the far end is done with every earlier request.
inline LineStep AfterTheFarEndIsDone(LineStep step) {
    step.afterTheFarEndIsDone = true;
    return step;
}

// The step, whose write the transport settles with one read that the far end answers by `probeFar`.
inline LineStep Probed(LineStep step, LineScript probeFar) {
    step.probeFar = std::move(probeFar);
    return step;
}

// How long after our request the far end puts another master's request on the line for it to come in
// after ours beyond doubt: later than the delay with which the transport allows a line to hand bytes
// over (an adapter's latency timer), sooner ones may have been on the line first.
constexpr int kTheirsAfterOursMs = 25;

// Bytes put on the line `afterMs` after our request, and not before the transport found the line empty
// once that delay had passed: on a loaded machine its look may come later than the far end's bytes
// would, and they would then prove nothing of their order.
inline LineAction AfterOurs(int afterMs, std::vector<uint8_t> bytes) {
    return {afterMs, std::move(bytes), true};
}

// Added to the reply time-out of a request that must be answered, where a case allows it, so that a
// loaded machine that stalls the far end does not turn the answer into a time-out.
constexpr int32_t kAnswerAllowanceMs = 1000;

// Added to the reply time-out of a request that its answer must end and that nothing may hold to its
// time-out: a far end held up by a busy machine for seconds still answers it, and a request that waits
// the time-out out in vain overruns by seconds any bound on one that ends with its answer.
constexpr int32_t kAnswerEndsItAllowanceMs = 5000;

// Given to LineStep::answersEndIt.
constexpr bool kAnswersEndIt = true;

// A configured reply time-out of seconds, for a case whose writes are settled by a read (which waits
// the configured time-out, whatever the request was given) and which waits no time-out out: the far
// end a busy machine holds up still answers the read in time.
constexpr int32_t kLongReplyTimeoutMs = 3000;

struct LineCase {
    const char* name;
    std::vector<LineStep> steps;
    // Log lines the transport must have written once: what it made of the bytes no request took.
    std::vector<std::string> logged = {};
    // Added to the reply time-out of each step that must be answered.
    int32_t answerAllowanceMs = 0;
    int32_t baud = 19200;
    // When set, the delay after which bytes read came after the request, in place of the transport's
    // own: a line whose adapter holds bytes back this long.
    int32_t receiveWindowMs = 0;
    // The reply time-out the port is configured with.
    int32_t replyTimeoutMs = kReplyTimeoutMs;
};
inline void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

// The transport, counting the bursts its port handed over, so that the test knows when bytes it put
// on the line have been taken.
class CountingCommNet : public CommNetImpl {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    ~CountingCommNet() override { Close(); }
    void OnData(const uint8_t* data, uint32_t count) override {
        CommNetImpl::OnData(data, count);
        bursts_.fetch_add(1);
    }
    int Bursts() const { return bursts_.load(); }
    void SetReceiveWindowMs(int32_t ms) { receiveWindowMs_ = ms; }
    int64_t ReceiveWindowNs() const override {
        return receiveWindowMs_ > 0 ? int64_t{receiveWindowMs_} * 1'000'000 : CommNetImpl::ReceiveWindowNs();
    }

    // Waits (up to 10 s) until the line was found empty after the last frame went out.
    void AwaitLineSeenQuietAfterTheLastSend() {
        std::unique_lock<std::mutex> guard(stampsLock_);
        looked_.wait_for(guard, std::chrono::seconds(10),
                         [this] { return !sends_.empty() && lookedAfterSends_ == sends_.size(); });
    }

    // Stamped after the transport noted the burst's start, and before the request is handed in (the
    // transport notes its sending later): the span from the one to the other is never shorter than the
    // transport's own.
    void OnFirstChar() override {
        CommNetImpl::OnFirstChar();
        std::lock_guard<std::mutex> guard(stampsLock_);
        burstStarts_.push_back(std::chrono::steady_clock::now());
    }
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override {
        {
            std::lock_guard<std::mutex> guard(stampsLock_);
            handedIn_ = std::chrono::steady_clock::now();
        }
        return CommNetImpl::Exchange(address, pdu, length, expectReply, timeoutMs);
    }
    // How long after the last request was handed in the first burst after it began; none when no burst
    // came since.
    std::optional<std::chrono::nanoseconds> FirstBurstAfterTheRequest() {
        std::lock_guard<std::mutex> guard(stampsLock_);
        const std::optional<TimePoint> start = FirstBurstSinceHandedIn();
        if (!start) return std::nullopt;
        return *start - handedIn_;
    }
    // How many bursts began since the last request was handed in.
    int BurstsSinceTheRequest() {
        std::lock_guard<std::mutex> guard(stampsLock_);
        return static_cast<int>(std::count_if(burstStarts_.begin(), burstStarts_.end(),
                                              [this](TimePoint start) { return start >= handedIn_; }));
    }
    // When the first burst after the last request began; none when no burst came since.
    std::optional<TimePoint> FirstBurstStartAfterTheRequest() {
        std::lock_guard<std::mutex> guard(stampsLock_);
        return FirstBurstSinceHandedIn();
    }
    // When each frame went out (stamped just before it is written), in order.
    std::vector<TimePoint> Sends() {
        std::lock_guard<std::mutex> guard(stampsLock_);
        return sends_;
    }

protected:
    // Asked once the line was found quiet, just before the frame is written.
    bool BaudRateTimesTheLine() override {
        {
            std::lock_guard<std::mutex> guard(stampsLock_);
            sends_.push_back(std::chrono::steady_clock::now());
        }
        return CommNetImpl::BaudRateTimesTheLine();
    }
    void LineSeenQuietAfterTheRequest() override {
        {
            std::lock_guard<std::mutex> guard(stampsLock_);
            lookedAfterSends_ = sends_.size();
        }
        looked_.notify_all();
    }

private:
    std::optional<TimePoint> FirstBurstSinceHandedIn() const {
        for (TimePoint start : burstStarts_)
            if (start >= handedIn_) return start;
        return std::nullopt;
    }
    std::atomic<int> bursts_{0};
    std::mutex stampsLock_;
    TimePoint handedIn_{};
    std::vector<TimePoint> burstStarts_;
    std::vector<TimePoint> sends_;
    int32_t receiveWindowMs_ = 0;
    size_t lookedAfterSends_ = 0;  // how many frames had gone out when the line was last found empty
    std::condition_variable looked_;
};

// A step's timing as the transport met it: whether the first burst after the request began within the
// delay with which bytes may reach the program after they were on the line.
inline bool TheFarEndCameWithinTheReceiveDelay(CountingCommNet& net) {
    const std::optional<std::chrono::nanoseconds> after = net.FirstBurstAfterTheRequest();
    return after && *after < std::chrono::nanoseconds(net.ReceiveWindowNs());
}

// The frames a request sent (from `sends[first]` on) ended with answers: the request ended within half
// its last frame's reply wait (`lastWaitMs`) after that frame went out, and a frame after the first (the
// read that settles a write) went out within the first frame's wait (`firstWaitMs`) and half its own
// after the one before it. Each bound is taken from the frame's own sending, so a stall before it costs
// nothing; a wait that runs out overruns it by seconds.
inline void ExpectEndedByAnswers(const std::vector<CountingCommNet::TimePoint>& sends, size_t first,
                                 CountingCommNet::TimePoint ended, int32_t firstWaitMs, int32_t lastWaitMs) {
    ASSERT_GT(sends.size(), first) << "the request sent nothing";
    const auto ms = [](auto span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    EXPECT_LT(ms(ended - sends.back()), lastWaitMs / 2)
        << "from the last of " << sends.size() - first << " frames";
    for (size_t i = first + 1; i < sends.size(); ++i)
        EXPECT_LT(ms(sends[i] - sends[i - 1]), firstWaitMs + lastWaitMs / 2) << "frame " << i - first + 1;
}

// A step's timing as the transport met it: whether the far end's first bytes after the request came
// within its reply time-out. Later ones (a far end held up that long) leave the request nothing to
// judge but its time-out, which then is right.
inline bool TheFarEndCameWithinTheReplyTimeout(CountingCommNet& net) {
    const std::optional<std::chrono::nanoseconds> after = net.FirstBurstAfterTheRequest();
    return after && *after < std::chrono::milliseconds(kReplyTimeoutMs);
}

// The step, whose run counts only where the far end's first bytes came within its reply time-out.
inline LineStep WhenTheFarEndCameWithinTheReplyTimeout(LineStep step) {
    step.timingHeld = TheFarEndCameWithinTheReplyTimeout;
    return step;
}

// The step, sent once a request of another master seen in the turn before is past due: the device may
// answer it until a reply time-out after it came, and a request of ours to the same device before then
// is asked beside it.
inline LineStep AfterTheirRequestIsPastDue(LineStep step) {
    step.pauseFirstMs = kReplyTimeoutMs;
    return step;
}

// Puts `frames` on the line and waits (up to 10 s) until the transport has taken them.
inline bool PutOnTheLine(PtyPair& pty, CountingCommNet& net, const Bytes& frames) {
    const int before = net.Bursts();
    if (!pty.WriteMaster(frames)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (net.Bursts() == before || pty.PendingAtSlave() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits (up to 10 s) until the far end has played out `scripts` scripts and the transport has read
// every byte they put on the line.
inline bool FarEndDone(ScriptedLinePeer& far, PtyPair& pty, size_t scripts) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (far.ScriptsPlayed() < scripts || pty.PendingAtSlave() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One run of the case; *timingHeld false (and nothing judged) when a step's timing did not hold.
inline void RunLineCaseOnce(const LineCase& c, bool* timingHeld) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::vector<LineScript> scripts;
    for (const LineStep& step : c.steps) {
        scripts.push_back(step.far);
        if (step.probeFar) scripts.push_back(*step.probeFar);
    }
    ScriptedLinePeer far(pty, scripts);
    RecordingMsgMgr msgs;
    CountingCommNet net;
    far.SetQuietLineGate([&net] { net.AwaitLineSeenQuietAfterTheLastSend(); });
    ASSERT_TRUE(far.Start());
    net.SetReceiveWindowMs(c.receiveWindowMs);
    net.Configure(pty.SlavePath().c_str(), c.baud, c.replyTimeoutMs, 'N');
    size_t scriptsBefore = 0;  // the far end's scripts for the requests before this one
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const LineStep& step = c.steps[i];
        SCOPED_TRACE(::testing::Message() << "request " << i + 1);
        if (step.afterTheFarEndIsDone) {
            ASSERT_TRUE(FarEndDone(far, pty, scriptsBefore)) << "the far end did not play out its answers";
        }
        scriptsBefore += step.probeFar ? 2 : 1;
        if (step.configureFirst) net.Configure(pty.SlavePath().c_str(), c.baud, c.replyTimeoutMs, 'N');
        if (step.pauseFirstMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseFirstMs));
        if (!step.before.empty()) {
            ASSERT_TRUE(PutOnTheLine(pty, net, step.before))
                << "the transport did not take the frames in time";
        }
        // The road of every device and register request: the 20 ms pause, then the transaction.
        const size_t sendsBefore = net.Sends().size();
        const int32_t extraMs =
            step.reply ? std::max(c.answerAllowanceMs, step.answersEndIt ? kAnswerEndsItAllowanceMs : 0) : 0;
        RefHolder<MBResult> result = SendDeviceRequest(&net, step.device, step.pdu.data(),
                                                       static_cast<int32_t>(step.pdu.size()), extraMs);
        const auto ended = std::chrono::steady_clock::now();
        if (step.timingHeld && !step.timingHeld(net)) {
            *timingHeld = false;
            return;
        }
        if (step.answersEndIt) {
            const int32_t ownWaitMs = c.replyTimeoutMs + extraMs;
            ExpectEndedByAnswers(net.Sends(), sendsBefore, ended, ownWaitMs,
                                 step.probeFar ? c.replyTimeoutMs : ownWaitMs);
        }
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
    EXPECT_EQ(far.Requests().size(), scripts.size())
        << "every request (and read that settles a write) went out once";
    for (const std::string& line : c.logged) EXPECT_EQ(msgs.Count(line), 1) << line;
}

// Runs the case until its timing held (at most 20 runs) and judges that run.
inline void RunLineCase(const LineCase& c) {
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        bool timingHeld = true;
        RunLineCaseOnce(c, &timingHeld);
        if (timingHeld || ::testing::Test::HasFailure()) return;
    }
    FAIL() << "the timing the case is about did not hold in " << kRuns << " runs";
}

}  // namespace serial_line_steps
