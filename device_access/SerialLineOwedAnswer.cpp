#include "device_access/SerialLineOwedAnswer.h"

#include <algorithm>

#include "device_access/ReplyFit.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/CpuSpin.h"
#include "tools/tools_src/MsgRecord.h"

namespace {

// Whether a late answer to `owed` (address, PDU, CRC), coming while the request `pdu` waits, is a frame
// of its own on the line: its function gives its length, or it is of the kind `pdu` asks, whose answers
// are cut alike.
bool LateAnswerCutApart(const std::vector<uint8_t>& owed, const uint8_t* pdu, int32_t length) {
    if (owed.size() < 4) return true;
    const uint8_t* owedPdu = owed.data() + 1;
    const auto owedLength = static_cast<int32_t>(owed.size()) - 3;
    if (ReplyPduLength(owedPdu, owedLength, owedPdu, 1) != kReplyLengthUnknown) return true;
    return pdu != nullptr && length >= 2 && owedLength >= 2 && pdu[0] == owedPdu[0] && pdu[1] == owedPdu[1];
}

}  // namespace

void SerialLineOwedAnswer::AwaitBefore(int32_t address, const uint8_t* pdu, int32_t length,
                                       bool othersOnTheLine, WaitableEvent* stop) {
    uint64_t untilMs = 0;
    bool told = true;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        if (address != address_ ||
            (!awaited_ && !othersOnTheLine && LateAnswerCutApart(request_, pdu, length)))
            return;
        untilMs = untilMs_;
        told = told_;
    }
    const uint64_t nowMs = ActiveClock().SteadyMs();
    if (nowMs < untilMs) {
        if (told) {
            log_.PostMsg(kMsgInfo,
                         "COMM waiting up to %d ms for the late reply of device %d before its next request",
                         static_cast<int>(untilMs - nowMs), address);
        }
        WaitableEvent* events[2] = {&cameEvent_, stop};
        if (WaitForEvents(events, stop ? 2 : 1, false, static_cast<uint32_t>(untilMs - nowMs)) == 1) return;
    }
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (address_ == address) Settle();
}

void SerialLineOwedAnswer::NoteAnswer(const uint8_t* request, int32_t length, int64_t sentNs,
                                      int64_t turnaroundNs, int64_t minimumGainNs, int32_t replyTimeoutMs) {
    const int64_t usualNs = times_.NoteAnswer(request, length, turnaroundNs, minimumGainNs);
    if (usualNs == 0) return;
    // The late answer of another device still awaited keeps its place: its next request must not take it.
    if (address_ >= 0 && address_ != request[0] && ActiveClock().SteadyMs() < untilMs_) return;
    // The device's own answer would come about its usual time after the request; twice that is waited
    // for at most, and never longer than a reply time-out.
    const int64_t dueNs = sentNs + 2 * usualNs - SteadyNowNs();
    const int64_t waitMs =
        std::min<int64_t>(replyTimeoutMs, (std::max<int64_t>(0, dueNs) + 999'999) / 1'000'000);
    // Told once per device and kind of request: a device that answers this soon does so again.
    const bool told = times_.FirstSoonAnswer(request, length);
    if (told) {
        // Whole milliseconds: the log reads the same under every locale.
        log_.PostMsg(
            kMsgInfo,
            "COMM RX device %d answered after %d ms, where it takes %d ms: its next request waits up "
            "to %d ms for an answer still due",
            request[0], static_cast<int>(turnaroundNs / 1'000'000), static_cast<int>(usualNs / 1'000'000),
            static_cast<int>(waitMs));
    }
    Owe(request, length, waitMs, turnaroundNs, usualNs, told);
}

void SerialLineOwedAnswer::NoteUnanswered(const uint8_t* request, int32_t length, int64_t waitMs) {
    Owe(request, length, waitMs, -1, -1, true);
    awaited_ = length > 0 && lateShown_[request[0]];
}

void SerialLineOwedAnswer::NoteAnswerBehindCopy(const uint8_t* request, int32_t length, int64_t waitMs) {
    if (CopiesAreEchoes()) return;
    Owe(request, length, waitMs, -1, -1, false);
    copy_ = true;
}

void SerialLineOwedAnswer::NoteAnsweredByOthers(uint8_t address) {
    if (address != address_ || !copy_) return;
    copyAnswered_ = true;
    address_ = -1;
    cameEvent_.Set();
}

void SerialLineOwedAnswer::Owe(const uint8_t* request, int32_t length, int64_t waitMs,
                               int64_t soonTurnaroundNs, int64_t usualNs, bool told) {
    // Another device's answer whose time has passed unseen is settled before its place is taken.
    if (address_ >= 0 && address_ != request[0] && ActiveClock().SteadyMs() >= untilMs_) Settle();
    copy_ = false;
    address_ = request[0];
    untilMs_ = ActiveClock().SteadyMs() + static_cast<uint64_t>(std::max<int64_t>(0, waitMs));
    request_.assign(request, request + length);
    soonTurnaroundNs_ = soonTurnaroundNs;
    usualNs_ = usualNs;
    told_ = told;
    awaited_ = true;
    cameEvent_.Reset();
}

void SerialLineOwedAnswer::Settle() {
    if (copy_) ++copiesUnanswered_;
    copy_ = false;
    if (soonTurnaroundNs_ >= 0)
        times_.NoteOwnSoonAnswer(request_.data(), static_cast<int32_t>(request_.size()), soonTurnaroundNs_);
    address_ = -1;
}

bool SerialLineOwedAnswer::TakeLate(uint8_t address) {
    if (address != address_) return false;
    if (copy_) {
        // The copy was another master's request: copies on this line are not taken for echoes alone.
        copyAnswered_ = true;
        copy_ = false;
        log_.PostMsg(kMsgWarning, "COMM RX answer of device %d to another master asking the same dropped",
                     address);
        address_ = -1;
        cameEvent_.Set();
        return true;
    }
    log_.PostMsg(kMsgWarning, "COMM RX late reply of device %d dropped", address);
    // Only a request that waited in vain is answered late; a soon answer's follower is the device's own.
    if (soonTurnaroundNs_ < 0) lateShown_[address] = true;
    // The soon answer that made it owed was a stray.
    if (soonTurnaroundNs_ >= 0)
        times_.NoteStray(request_.data(), static_cast<int32_t>(request_.size()), usualNs_);
    address_ = -1;
    cameEvent_.Set();
    return true;
}

void SerialLineOwedAnswer::TakeHeldLate(uint8_t address) {
    if (TakeLate(address)) return;
    log_.PostMsg(kMsgWarning, "COMM RX late reply of device %d dropped", address);
    lateShown_[address] = true;
}

const uint8_t* SerialLineOwedAnswer::OwedRequest(int32_t* length) const {
    if (address_ < 0 || request_.empty()) return nullptr;
    *length = static_cast<int32_t>(request_.size());
    return request_.data();
}
