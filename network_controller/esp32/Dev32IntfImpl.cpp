#include "network_controller/esp32/Dev32IntfImpl.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "device_access/ReplyFit.h"
#include "device_access/StoppableNet.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32Records.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/PeerText.h"

namespace {

// Reply codes add 0x2000, 0x4000 or 0x8000 to the command, whose own codes stay below 0x2000.
constexpr uint32_t kCommandOfReplyMask = 0x1FFF;
// Beyond the wait on its line that a controller is told, its answer still has to come back.
constexpr uint32_t kControllerReplyMarginMs = 1000;
constexpr uint32_t kLeastLineCommandWaitMs = 2000;
// An answer still owed is waited for at most this long before the next request of its kind goes out.
constexpr uint32_t kLateWindowMs = 2000;
// When a late answer never came, the next request's first reply is held at least this long.
constexpr uint64_t kLateCheckMinMs = 500;
// How often a stop is looked at while it may end a wait.
constexpr uint64_t kStopLookMs = 50;
// A wait whose time is up still takes what came on the socket before and has not been handed on yet
// (its receive thread had no turn on a busy machine), looking this often, and at most this much longer
// (datagrams that never stop coming end it). The receive thread's turn is a matter of real time: the
// look runs on the system clock, and ends after this much of it too, so that a clock that stands
// still cannot keep it going.
constexpr uint32_t kPendingLookMs = 1;
constexpr uint64_t kPendingAtMostMs = 1000;

// The times of the protocol (reply waits, holds, owed answers) run on the active clock.
uint64_t SteadyMs() {
    return ActiveClock().SteadyMs();
}

uint64_t SteadyUs() {
    return ActiveClock().SteadyUs();
}

// A wait of `ms` on the active clock: kWaitForever would mean no limit at all.
uint32_t WaitLength(uint64_t ms) {
    return static_cast<uint32_t>(std::min<uint64_t>(ms, kWaitForever - 1));
}

// How a reply of the device on the controller's line fits our request `pdu` beside the request `owed`
// whose answer the device still owed.
Dev32IntfImpl::LineFit FitOnTheLine(const Dev32CmdFrame& frame, const std::vector<uint8_t>& pdu,
                                    const std::vector<uint8_t>& owed) {
    MbTransactionFrame answered;
    if (DecodeMbTransaction(frame.Payload(), frame.PayloadLength(), &answered))
        return Dev32IntfImpl::LineFit::kNotOwed;
    const auto fits = [&answered](const std::vector<uint8_t>& asked) {
        return CheckReplyFit(asked.data(), static_cast<int32_t>(asked.size()), answered.data,
                             static_cast<int32_t>(answered.length)) == ReplyFit::kAnswers;
    };
    const bool answersOurs = fits(pdu);
    if (!fits(owed)) return Dev32IntfImpl::LineFit::kNotOwed;
    if (!answersOurs) return Dev32IntfImpl::LineFit::kTheOwedAnswer;
    return pdu == owed ? Dev32IntfImpl::LineFit::kSameRequest : Dev32IntfImpl::LineFit::kCannotTell;
}

}  // namespace

Dev32IntfImpl::~Dev32IntfImpl() {
    // The transport goes first: its socket waits for a delivery in progress, so no frame reaches
    // this object while its members go.
    if (transport_) transport_->SetReceiver(nullptr);
    transport_.Release();
}

void Dev32IntfImpl::SetTransport(DEV32Net* net) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (transport_) transport_->SetReceiver(nullptr);
    transport_ = RefHolder<DEV32Net>(net);
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        requestTimes_.ForgetEchoes();
        repeatedReplies_.Forget();
        owedAnswers_.Forget();
        guardCounts_ = Dev32GuardCounts();
    }
    if (transport_) transport_->SetReceiver(this);
}

void Dev32IntfImpl::OnFrame(Dev32CmdFrame* frame, const char*, uint16_t) {
    std::lock_guard<std::mutex> hold(flagLock_);
    // A frame nobody waits for, or the reply of another command, is not this command's reply.
    if (!waiting_ || settled_ || (frame->Command() & kCommandOfReplyMask) != waitingFor_) {
        Unasked(*frame);
        return;
    }
    // Nor is one whose time word is not the request's echo, or that answers another device.
    const uint64_t time = frame->Word(dev32::kTimeLow) | static_cast<uint64_t>(frame->Word(dev32::kTimeHigh))
                                                             << 32;
    if (!requestTimes_.MayAnswer(time)) return;
    if (replyCheck_ && !(frame->Command() & dev32::kErrorReply) && !replyCheck_(*frame)) {
        Unasked(*frame);
        return;
    }
    const uint64_t us = SteadyUs() - sentUs_;
    if (!replyFlag_) {
        FirstReply(*frame, us);
    } else if (lateHold_ != LateHold::kNone) {
        // A reply followed the held one: one of the two is the late answer. Where both answer this very
        // request, the later one is its own.
        if (lateHold_ == LateHold::kSameRequest)
            Keep(*frame, us);
        else
            twoRepliesAfterLate_ = true;
        settled_ = true;
    } else {
        // The first reply held was no answer of the device (an error reply): this one is.
        const LineFit fit = CheckOnTheLine(*frame);
        if (fit == LineFit::kTheOwedAnswer) return;
        const RepeatedReplies::Follower follower = repeatedReplies_.Followed(receiveFrame_, *frame, verdict_);
        if (follower == RepeatedReplies::Follower::kTakeFollower) {
            Keep(*frame, us);
            if (fit == LineFit::kCannotTell) lateHold_ = LateHold::kFailUnfollowed;
        }
        settled_ = follower != RepeatedReplies::Follower::kWaitOn;
        // Copies are flying and the held reply may be one of them: the answer may take its whole time.
        if (!settled_ && (repeatedReplies_.MayRepeatAnEarlierAnswer(receiveFrame_, request_) ||
                          repeatedReplies_.LastReplysCopyMayCome(receiveFrame_))) {
            holdUntilMs_ = sentMs_ + waitMs_;
            ++guardCounts_.wholeWaitHolds;
            if (waitMs_ > replyUs_ / 1000)
                guardCounts_.longestHoldMs =
                    std::max<uint64_t>(guardCounts_.longestHoldMs, waitMs_ - replyUs_ / 1000);
        }
    }
    flagChanged_.notify_all();
}

Dev32IntfImpl::LineFit Dev32IntfImpl::CheckOnTheLine(const Dev32CmdFrame& frame) {
    const std::vector<uint8_t>* owed = owedAnswers_.OwedOnTheLine(waitingFor_, deviceAsked_);
    if (!owed || (frame.Command() & dev32::kErrorReply)) return LineFit::kNotOwed;
    const LineFit fit = FitOnTheLine(frame, linePdu_, *owed);
    // The device answered: what it owed came now or comes with this reply.
    owedAnswers_.SettledOnTheLine(waitingFor_, deviceAsked_);
    return fit;
}

void Dev32IntfImpl::FirstReply(const Dev32CmdFrame& frame, uint64_t us) {
    const LineFit fit = CheckOnTheLine(frame);
    // It answers the request before and not this one: the late answer; this one's is still to come.
    if (fit == LineFit::kTheOwedAnswer) return;
    if (fit == LineFit::kCannotTell) lateHold_ = LateHold::kFailUnfollowed;
    if (fit == LineFit::kSameRequest) lateHold_ = LateHold::kSameRequest;
    verdict_ = requestTimes_.Echoes() || lateHold_ != LateHold::kNone
                   ? RepeatedReplies::Verdict::kTake
                   : repeatedReplies_.Judge(frame, request_, us);
    // The very datagram of an earlier reply again: a copy, and the wait goes on.
    if (verdict_ == RepeatedReplies::Verdict::kDrop) {
        ++guardCounts_.copiesDropped;
        repeatedReplies_.Unasked(frame);
        return;
    }
    Keep(frame, us);
    replyFlag_ = true;
    const uint64_t ms = us / 1000;
    if (lateHold_ == LateHold::kFailUnfollowed || lateHold_ == LateHold::kSameRequest)
        // The device's own answer, where the first reply was its late one, comes as soon as it answers.
        holdUntilMs_ = sentMs_ + (repeatedReplies_.HoldUntilUs(request_, RepeatedReplies::Verdict::kHoldCopy,
                                                               us, waitMs_ * 1000ull) +
                                  999) /
                                     1000;
    else if (lateHold_ != LateHold::kNone)
        holdUntilMs_ =
            sentMs_ + ms +
            std::min<uint64_t>(std::max(kLateCheckMinMs, 2 * repeatedReplies_.SlowestUs(request_) / 1000),
                               waitMs_);
    else if (repeatedReplies_.SendsCopies() && verdict_ != RepeatedReplies::Verdict::kTake &&
             (repeatedReplies_.MayRepeatAnEarlierAnswer(frame, request_) ||
              repeatedReplies_.LastReplysCopyMayCome(frame)))
        // The controller sends copies and this may be one of an earlier answer: the answer may take its
        // whole time.
        holdUntilMs_ = sentMs_ + waitMs_;
    else if (verdict_ != RepeatedReplies::Verdict::kTake)
        holdUntilMs_ =
            sentMs_ + (repeatedReplies_.HoldUntilUs(request_, verdict_, us, waitMs_ * 1000ull) + 999) / 1000;
    settled_ = lateHold_ == LateHold::kNone && verdict_ == RepeatedReplies::Verdict::kTake;
    if (!settled_) CountHold(us, holdUntilMs_ == sentMs_ + waitMs_);
}

void Dev32IntfImpl::CountHold(uint64_t us, bool wholeWait) {
    if (lateHold_ != LateHold::kNone)
        ++guardCounts_.lateAnswerHolds;
    else if (verdict_ == RepeatedReplies::Verdict::kHoldCopy)
        ++guardCounts_.copyHolds;
    else if (verdict_ == RepeatedReplies::Verdict::kHoldBrief)
        ++guardCounts_.briefHolds;
    else
        ++guardCounts_.earlyHolds;
    if (wholeWait) ++guardCounts_.wholeWaitHolds;
    const uint64_t arrivedMs = sentMs_ + us / 1000;
    if (holdUntilMs_ > arrivedMs)
        guardCounts_.longestHoldMs = std::max(guardCounts_.longestHoldMs, holdUntilMs_ - arrivedMs);
}

Dev32GuardCounts Dev32IntfImpl::GuardCounts() {
    std::lock_guard<std::mutex> hold(flagLock_);
    return guardCounts_;
}

void Dev32IntfImpl::Keep(const Dev32CmdFrame& frame, uint64_t us) {
    receiveFrame_.Reserve(frame.TotalLength());
    std::memcpy(receiveFrame_.Data(), frame.Data(), frame.TotalLength());
    receiveFrame_.Reserve(frame.TotalLength());
    replyUs_ = us;
}

void Dev32IntfImpl::Unasked(const Dev32CmdFrame& frame) {
    // A copy of the last reply shows that the controller sends copies; any other reply of a command
    // may be the answer it owed, which has then come.
    if (repeatedReplies_.Unasked(frame) || (frame.Command() & dev32::kErrorReply)) return;
    const uint32_t cmd = frame.Command() & kCommandOfReplyMask;
    int32_t device = OwedAnswers::kNoDevice;
    MbTransactionFrame answered;
    if (cmd == dev32::kBlocksDoMbTransaction &&
        !DecodeMbTransaction(frame.Payload(), frame.PayloadLength(), &answered))
        device = static_cast<int32_t>(answered.address);
    owedAnswers_.Came(cmd, device);
    flagChanged_.notify_all();
}

void Dev32IntfImpl::Abort() {
    std::lock_guard<std::mutex> hold(flagLock_);
    aborted_ = true;
    flagChanged_.notify_all();
}

void Dev32IntfImpl::OnUnreadable(const char* text) {
    std::lock_guard<std::mutex> hold(flagLock_);
    if (waiting_ && unreadable_.empty()) unreadable_ = text ? text : "";
}

void Dev32IntfImpl::OnError(const char* text) {
    std::lock_guard<std::mutex> hold(flagLock_);
    if (!waiting_) return;
    SetError("%s:%s", Dev32CmdName(waitingFor_), text ? text : "");
    errorFlag_ = true;
    flagChanged_.notify_all();
}

Dev32IntfImpl::Result Dev32IntfImpl::Cancelled(const char* name) {
    SetError("%s:Cancelled, the controller's connection is closing", name);
    return kRefused;
}

bool Dev32IntfImpl::WaitFlags(std::unique_lock<std::mutex>& hold, uint64_t untilMs,
                              const std::function<bool()>& ready) {
    std::optional<uint64_t> pendingLookSinceMs;  // on the system clock, from when the time was up
    while (!ready()) {
        if (StopIsSet(waitStop_)) return false;
        const uint64_t now = SteadyMs();
        if (now >= untilMs) {
            // Time is up by the clock, but a reply that came in time may not have been handed on yet.
            const uint64_t realNow = SystemClock().SteadyMs();
            if (!pendingLookSinceMs) pendingLookSinceMs = realNow;
            if (now >= untilMs + kPendingAtMostMs || realNow >= *pendingLookSinceMs + kPendingAtMostMs ||
                !transport_ || !transport_->ReplyPending())
                return ready();
            SystemClock().WaitFor(hold, flagChanged_, kPendingLookMs, ready);
            continue;
        }
        // A stop is looked at this often while it may end the wait.
        const uint64_t slice = waitStop_ ? std::min<uint64_t>(untilMs - now, kStopLookMs) : untilMs - now;
        ActiveClock().WaitFor(hold, flagChanged_, WaitLength(slice), ready);
    }
    return true;
}

Dev32IntfImpl::Result Dev32IntfImpl::Exchange(uint32_t timeoutMs, uint32_t cmd, bool holdForLateAnswer) {
    const char* name = Dev32CmdName(cmd);
    if (!transport_) {
        SetError("%s:Error, No Transport Defined.", name);
        return kRefused;
    }
    {
        std::lock_guard<std::mutex> hold(flagLock_);
        if (aborted_) return Cancelled(name);
        waiting_ = true;
        waitingFor_ = cmd;
        waitMs_ = timeoutMs;
        replyFlag_ = errorFlag_ = settled_ = twoRepliesAfterLate_ = false;
        lateHold_ = holdForLateAnswer ? LateHold::kTakeUnfollowed : LateHold::kNone;
        answerMayFollow_ = false;
        unreadable_.clear();
        sentMs_ = SteadyMs();
        sentUs_ = SteadyUs();
    }
    const char* sendError = nullptr;
    if (!transport_->Send(&sendFrame_, &sendError)) {
        std::lock_guard<std::mutex> hold(flagLock_);
        waiting_ = false;
        SetError("%s:%s", name, sendError ? sendError : "");
        return kFailed;
    }
    std::unique_lock<std::mutex> hold(flagLock_);
    ++guardCounts_.requestsSent;
    const bool flagged =
        WaitFlags(hold, sentMs_ + timeoutMs, [this] { return replyFlag_ || errorFlag_ || aborted_; });
    // A held reply waits a while for one that follows it; what follows may make the while longer.
    for (uint64_t holdUntilMs = 0; replyFlag_ && holdUntilMs != holdUntilMs_;) {
        holdUntilMs = holdUntilMs_;
        if (WaitFlags(hold, holdUntilMs,
                      [this, holdUntilMs] { return settled_ || aborted_ || holdUntilMs_ != holdUntilMs; }) &&
            (settled_ || aborted_))
            break;
    }
    waiting_ = false;
    if (aborted_ && !replyFlag_) return Cancelled(name);
    if (StopIsSet(waitStop_) && !settled_) {
        SetError("%s:Stopped before the controller answered", name);
        return kRefused;
    }
    if (!flagged) {
        if (unreadable_.empty())
            SetError("%s:Timeout", name);
        else
            SetError("%s:Timeout; what came could not be read (%s): check the password", name,
                     unreadable_.c_str());
        return kTimedOut;
    }
    if (!replyFlag_) return kFailed;
    if (twoRepliesAfterLate_) {
        SetError(
            "%s:Two replies came, one of them the late answer to the request before; which one "
            "answers this request cannot be told: try again",
            name);
        return kAmbiguous;
    }
    if (lateHold_ == LateHold::kFailUnfollowed) {
        SetError(
            "%s:The device did not answer the request before it in time, and this reply may be that late "
            "answer, handed on by the controller: which request it answers cannot be told: try again",
            name);
        return kAmbiguous;
    }
    if (!settled_ && lateHold_ == LateHold::kNone &&
        !repeatedReplies_.TakeUnfollowed(receiveFrame_, verdict_, request_)) {
        repeatedReplies_.Answered(request_, replyUs_);
        SetError(
            "%s:The reply may be an earlier one sent again (this controller sends its replies more than "
            "once), and no other came: whether it answers this request cannot be told: try again",
            name);
        answerMayFollow_ = true;
        return kAmbiguous;
    }
    // The controller's word that the device on its line did not answer tells nothing of how soon the
    // controller answers.
    repeatedReplies_.Taken(receiveFrame_, request_, replyUs_,
                           !(receiveFrame_.Command() & dev32::kErrorReply));
    if (receiveFrame_.Command() & dev32::kErrorReply) {
        const std::string reason = PeerText(receiveFrame_.Payload(), receiveFrame_.PayloadLength());
        SetError("%s:RspErr(%s)", name, reason.c_str());
        lastErrorReply_ = reason;
        return kRefused;
    }
    return kReplied;
}

bool Dev32IntfImpl::WaitOutOwedAnswer(uint32_t cmd, int32_t device, WaitableEvent* stop, const char** err) {
    std::lock_guard<std::recursive_mutex> command(commandLock_);
    *err = ErrorText();
    std::unique_lock<std::mutex> hold(flagLock_);
    for (bool counted = false;; counted = true) {
        const uint64_t untilMs = owedAnswers_.DueUntilMs(cmd, device);
        const uint64_t now = SteadyMs();
        if (untilMs <= now) return true;
        if (!counted) ++guardCounts_.owedWaits;
        if (aborted_) {
            Cancelled(Dev32CmdName(cmd));
            return false;
        }
        if (StopIsSet(stop)) {
            SetError("%s:%s", Dev32CmdName(cmd), kStoppedNotSentText);
            lastFailure_ = Failure::kNotSent;
            return false;
        }
        // A stop is looked at this often while it may end the wait; an answer that comes ends it.
        const uint64_t slice = stop ? std::min<uint64_t>(untilMs - now, kStopLookMs) : untilMs - now;
        ActiveClock().WaitFor(hold, flagChanged_, WaitLength(slice), [this, cmd, device, untilMs] {
            return aborted_ || owedAnswers_.DueUntilMs(cmd, device) != untilMs;
        });
    }
}

const AliveStatusRecord* Dev32IntfImpl::ProbeAlive(WaitableEvent* stop, const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    *err = ErrorText();
    if (StopIsSet(stop)) {
        SetError("%s:%s", Dev32CmdName(dev32::kGetESP32AliveStatus), kStoppedNotSentText);
        return nullptr;
    }
    waitStop_ = stop;
    const AliveStatusRecord* alive = GetESP32AliveStatus(err);
    waitStop_ = nullptr;
    return alive;
}

bool Dev32IntfImpl::Command(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs,
                            uint32_t replyOffset, const char* mismatchText, const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    *err = ErrorText();
    lastFailure_ = Failure::kNone;
    lastErrorReply_.clear();
    if (!transport_) {
        SetError("No Transport Defined.");
        return false;
    }
    const int32_t device = deviceAsked_;
    if (!WaitOutOwedAnswer(cmd, device, StopOfThisRequest(), err)) return false;
    uint64_t time = 0;
    bool holdForLateAnswer = false;
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        time = requestTimes_.Next(NowFileTimeUtc());
        holdForLateAnswer = owedAnswers_.Sent(cmd, device);
    }
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        request_.resize(4);
        std::memcpy(request_.data(), &cmd, 4);
        if (payload)
            request_.insert(request_.end(), static_cast<const uint8_t*>(payload),
                            static_cast<const uint8_t*>(payload) + length);
    }
    sendFrame_.Build(cmd, static_cast<const uint8_t*>(payload), payload ? length : 0, time);
    sendFrame_.Seal(transport_->GetPassword());
    Result result = Exchange(timeoutMs, cmd, holdForLateAnswer);
    // Sent once more where the relay may have lost it, unless the job that asked was stopped.
    if ((result == kTimedOut || result == kFailed) && transport_->CanRetry() &&
        !StopIsSet(StopOfThisRequest()) && !StopIsSet(waitStop_))
        result = Exchange(timeoutMs, cmd, false);
    if (result == kTimedOut) {
        lastFailure_ = Failure::kTimedOut;
        std::lock_guard<std::mutex> flags(flagLock_);
        // A controller that echoes the word names the request its answer belongs to; the device on its
        // line does not.
        if (device != OwedAnswers::kNoDevice || !requestTimes_.Echoes())
            owedAnswers_.Owe(cmd, device, SteadyMs() + std::min(timeoutMs, kLateWindowMs));
    }
    if (result == kAmbiguous) {
        lastFailure_ = Failure::kAmbiguous;
        // The answer may be the reply still to come.
        std::lock_guard<std::mutex> flags(flagLock_);
        if (answerMayFollow_) owedAnswers_.Owe(cmd, device, SteadyMs() + std::min(timeoutMs, kLateWindowMs));
    }
    if (result != kReplied) {
        if (lastFailure_ == Failure::kNone) lastFailure_ = Failure::kOther;
        return false;
    }
    if (receiveFrame_.Command() != cmd + replyOffset) {
        lastFailure_ = Failure::kOther;
        SetError("%s:%s", Dev32CmdName(cmd), mismatchText);
        return false;
    }
    return true;
}

bool Dev32IntfImpl::SendCmdPayloadAck(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs,
                                      const char** err) {
    return Command(cmd, payload, length, timeoutMs, dev32::kAckReply, "Set NoACK", err);
}

bool Dev32IntfImpl::SendCmdAck(uint32_t cmd, uint32_t timeoutMs, const char** err) {
    return Command(cmd, nullptr, 0, timeoutMs, dev32::kAckReply, "No ACK", err);
}

bool Dev32IntfImpl::SendCmdGetData(uint32_t cmd, const void* payload, uint32_t length, void* out,
                                   uint32_t outLength, const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (!Command(cmd, payload, length, 2000, dev32::kDataReply, "incorrect response", err)) return false;
    if (receiveFrame_.PayloadLength() < outLength) {
        SetError("%s:short response(%u of %u bytes)", Dev32CmdName(cmd), receiveFrame_.PayloadLength(),
                 outLength);
        return false;
    }
    if (out && outLength) std::memcpy(out, receiveFrame_.Payload(), outLength);
    return true;
}

bool Dev32IntfImpl::SendCmdPayloadGetReply(uint32_t cmd, const void* payload, uint32_t length,
                                           uint32_t timeoutMs, const char** err) {
    return Command(cmd, payload, length, timeoutMs, dev32::kDataReply, "incorrect response", err);
}

bool Dev32IntfImpl::SendCmdGetReply(uint32_t cmd, uint32_t timeoutMs, const char** err) {
    return Command(cmd, nullptr, 0, timeoutMs, dev32::kDataReply, "incorrect response", err);
}

bool Dev32IntfImpl::BlocksDoMbTransaction(uint32_t, const MbTransactionFrame* request,
                                          MbTransactionFrame* reply, uint32_t timeoutMs, uint8_t flag,
                                          const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    const std::vector<uint8_t> record = EncodeMbTransaction(timeoutMs, flag, *request);
    // The controller may use its whole line wait and then answer: wait that long and the way back.
    const uint32_t waitMs = std::max(timeoutMs + kControllerReplyMarginMs, kLeastLineCommandWaitMs);
    const auto device = static_cast<int32_t>(request->address);
    const std::vector<uint8_t> pdu(request->data, request->data + request->length);
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        deviceAsked_ = device;
        replyCheck_ = [address = request->address,
                       function = request->length > 0 ? request->data[0] : 0](const Dev32CmdFrame& frame) {
            MbTransactionFrame answered;
            if (DecodeMbTransaction(frame.Payload(), frame.PayloadLength(), &answered)) return true;
            return answered.address == address &&
                   (answered.length == 0 || (answered.data[0] & 0x7F) == (function & 0x7F));
        };
        linePdu_ = pdu;
    }
    const bool replied = SendCmdPayloadGetReply(dev32::kBlocksDoMbTransaction, record.data(),
                                                static_cast<uint32_t>(record.size()), waitMs, err);
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        replyCheck_ = nullptr;
        linePdu_.clear();
        deviceAsked_ = OwedAnswers::kNoDevice;
        // The device did not answer in the controller's wait, or nothing came in ours: it may answer yet,
        // and its answer may come with the next request to it.
        if (lastErrorReply_ == kControllerLineTimeout || LastFailureWasTimeout())
            owedAnswers_.OweOnTheLine(dev32::kBlocksDoMbTransaction, device, pdu);
    }
    if (!replied) return false;
    if (const char* refused =
            DecodeMbTransaction(receiveFrame_.Payload(), receiveFrame_.PayloadLength(), reply)) {
        SetError("%s:%s", Dev32CmdName(dev32::kBlocksDoMbTransaction), refused);
        return false;
    }
    return true;
}
