#include "network_controller/esp32/Dev32IntfImpl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "device_access/StoppableNet.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/PeerText.h"

namespace {

// Reply codes add 0x2000, 0x4000 or 0x8000 to the command, whose own codes stay below 0x2000.
constexpr uint32_t kCommandOfReplyMask = 0x1FFF;
// Beyond the wait on its line that a controller is told, its answer still has to come back.
constexpr uint32_t kControllerReplyMarginMs = 1000;
constexpr uint32_t kLeastLineCommandWaitMs = 2000;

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
    }
    if (transport_) transport_->SetReceiver(this);
}

void Dev32IntfImpl::OnFrame(Dev32CmdFrame* frame, const char*, uint16_t) {
    std::lock_guard<std::mutex> hold(flagLock_);
    // A frame nobody waits for, or the late reply of another command, is not this command's reply.
    if (!waiting_ || (frame->Command() & kCommandOfReplyMask) != waitingFor_) return;
    // Nor is one whose time word is not the request's echo, or that answers another device.
    const uint64_t time = frame->Word(dev32::kTimeLow) | static_cast<uint64_t>(frame->Word(dev32::kTimeHigh))
                                                             << 32;
    if (!requestTimes_.MayAnswer(time)) return;
    if (replyCheck_ && !(frame->Command() & dev32::kErrorReply) && !replyCheck_(*frame)) return;
    // The reply taken last, sent again.
    if (repeatedReplies_.IsRepeat(*frame)) return;
    repeatedReplies_.Taken(*frame);
    // A second reply is not taken; where the first may be a late answer, it shows that one of the
    // two is.
    if (replyFlag_) {
        anotherReply_ = true;
    } else {
        receiveFrame_.Reserve(frame->TotalLength());
        std::memcpy(receiveFrame_.Data(), frame->Data(), frame->TotalLength());
        receiveFrame_.Reserve(frame->TotalLength());
        replyFlag_ = true;
    }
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

Dev32IntfImpl::Result Dev32IntfImpl::Exchange(uint32_t timeoutMs, uint32_t cmd) {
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
        replyFlag_ = errorFlag_ = anotherReply_ = false;
        unreadable_.clear();
        repeatedReplies_.StartCommand();
    }
    const char* sendError = nullptr;
    if (!transport_->Send(&sendFrame_, &sendError)) {
        std::lock_guard<std::mutex> hold(flagLock_);
        waiting_ = false;
        SetError("%s:%s", name, sendError ? sendError : "");
        return kFailed;
    }
    const auto sent = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(flagLock_);
    const bool flagged = flagChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                               [this] { return replyFlag_ || errorFlag_ || aborted_; });
    heldReplyFollowed_ = false;
    if (replyFlag_) HoldIfLate(hold, cmd, timeoutMs, sent);
    waiting_ = false;
    if (aborted_ && !replyFlag_) return Cancelled(name);
    if (!flagged) {
        if (unreadable_.empty())
            SetError("%s:Timeout", name);
        else
            SetError("%s:Timeout; what came could not be read (%s): check the password", name,
                     unreadable_.c_str());
        return kTimedOut;
    }
    if (!replyFlag_) return kFailed;
    if (heldReplyFollowed_) {
        SetError(
            "%s:Two replies came, one of them the late answer to the request before; which one "
            "answers this request cannot be told: try again",
            name);
        return kFailed;
    }
    if (receiveFrame_.Command() & dev32::kErrorReply) {
        const std::string reason = PeerText(receiveFrame_.Payload(), receiveFrame_.PayloadLength());
        SetError("%s:RspErr(%s)", name, reason.c_str());
        lastErrorReply_ = reason;
        return kRefused;
    }
    return kReplied;
}

void Dev32IntfImpl::HoldIfLate(std::unique_lock<std::mutex>& hold, uint32_t cmd, uint32_t timeoutMs,
                               std::chrono::steady_clock::time_point sent) {
    // A controller that echoes the time word has shown which request the reply answers.
    if (requestTimes_.Echoes() || !repeatedReplies_.MustHold(cmd)) {
        repeatedReplies_.Answered(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                .count()));
        return;
    }
    heldReplyFollowed_ =
        flagChanged_.wait_for(hold, std::chrono::milliseconds(repeatedReplies_.HoldMs(timeoutMs)),
                              [this] { return anotherReply_ || aborted_; }) &&
        anotherReply_;
}

bool Dev32IntfImpl::Command(uint32_t cmd, const void* payload, uint32_t length, uint32_t timeoutMs,
                            uint32_t replyOffset, const char* mismatchText, const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    *err = ErrorText();
    lastTimedOut_ = false;
    lastErrorReply_.clear();
    if (!transport_) {
        SetError("No Transport Defined.");
        return false;
    }
    uint64_t time = 0;
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        time = requestTimes_.Next(NowFileTimeUtc());
    }
    sendFrame_.Build(cmd, static_cast<const uint8_t*>(payload), payload ? length : 0, time);
    sendFrame_.Seal(transport_->GetPassword());
    Result result = Exchange(timeoutMs, cmd);
    // Sent once more where the relay may have lost it, unless the job that asked was stopped.
    if ((result == kTimedOut || result == kFailed) && transport_->CanRetry() &&
        !StopIsSet(StopOfThisRequest()))
        result = Exchange(timeoutMs, cmd);
    lastTimedOut_ = result == kTimedOut;
    if (result == kTimedOut) {
        std::lock_guard<std::mutex> flags(flagLock_);
        repeatedReplies_.TimedOut(cmd);
    }
    if (result != kReplied) return false;
    if (receiveFrame_.Command() != cmd + replyOffset) {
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
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        replyCheck_ = [address = request->address,
                       function = request->length > 0 ? request->data[0] : 0](const Dev32CmdFrame& frame) {
            MbTransactionFrame answered;
            if (DecodeMbTransaction(frame.Payload(), frame.PayloadLength(), &answered)) return true;
            return answered.address == address &&
                   (answered.length == 0 || (answered.data[0] & 0x7F) == (function & 0x7F));
        };
    }
    const bool replied = SendCmdPayloadGetReply(dev32::kBlocksDoMbTransaction, record.data(),
                                                static_cast<uint32_t>(record.size()), waitMs, err);
    {
        std::lock_guard<std::mutex> flags(flagLock_);
        replyCheck_ = nullptr;
    }
    if (!replied) return false;
    if (const char* refused =
            DecodeMbTransaction(receiveFrame_.Payload(), receiveFrame_.PayloadLength(), reply)) {
        SetError("%s:%s", Dev32CmdName(dev32::kBlocksDoMbTransaction), refused);
        return false;
    }
    return true;
}
