#include "device_access/OwedAnswer.h"

#include <memory>

#include "device_access/CopiedResult.h"
#include "device_access/ReadOnlyRequest.h"
#include "device_access/ReplyFit.h"
#include "device_access/StoppableNet.h"
#include "device_access/ovNet.h"
#include "tools/tools_src/TextBasics.h"

namespace {

bool IsDevice(int32_t address, size_t devices) {
    return address >= 1 && address < static_cast<int32_t>(devices);
}

OwedAnswer::Bytes PduOf(const MBResult& result) {
    return OwedAnswer::Bytes(result.Pdu(), result.Pdu() + result.PduLength());
}

MBResult* Stopped() {
    return new MBResultError(kMBNotSent, kStoppedNotSentText);
}

MBResult* NotKnownIfDone(OwedAnswer::Link& link) {
    return link.Failure(kMBOtherMaster,
                        "The request went out, but its reply was the answer to an earlier request, which the "
                        "gateway still owed: whether the device did it is not known");
}

}  // namespace

void OwedAnswer::RememberRead(int32_t address, const uint8_t* pdu, int32_t length) {
    if (!IsDevice(address, reads_.size()) || length < 1) return;
    Read& read = reads_[static_cast<size_t>(address)];
    read.address = address;
    read.pdu.assign(pdu, pdu + length);
    lastReadAddress_ = address;
}

bool OwedAnswer::ReadAhead(int32_t address, Read* read) const {
    if (IsDevice(address, reads_.size()) && !reads_[static_cast<size_t>(address)].pdu.empty())
        *read = reads_[static_cast<size_t>(address)];
    else if (lastReadAddress_ >= 0)
        *read = reads_[static_cast<size_t>(lastReadAddress_)];
    else
        return false;
    return true;
}

void OwedAnswer::AskedTwice(const Bytes& first, const Bytes& second) {
    if (first == second && !lastTwiceAnswer_.empty() && lastTwiceAnswer_ != second) owed_ = false;
    lastTwiceAnswer_ = owed_ ? second : Bytes{};
}

void OwedAnswer::FirstReplyTaken(Link& link) {
    if (!firstSinceSign_) return;
    firstSinceSign_ = false;
    link.DropWhatFollowsTheFirstReply();
}

MBResult* OwedAnswer::Transact(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    return IsReadOnlyRequest(pdu, length) ? AskReadTwice(link, address, pdu, length)
                                          : SendAfterAReadAhead(link, address, pdu, length);
}

MBResult* OwedAnswer::AskReadTwice(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    std::unique_ptr<MBResult> first(link.AskOnce(address, pdu, length));
    if (link.LastTaken() != Link::Taken::kGatewayReply) return first.release();
    FirstReplyTaken(link);
    // Asking again is a request of its own: none goes out once the job is stopped.
    if (StopIsSet(StopOfThisRequest())) return Stopped();
    const Bytes firstPdu = PduOf(*first);
    first.reset();
    MBResult* second = link.AskOnce(address, pdu, length);
    if (second->Status() != kMBComplete || link.LastTaken() != Link::Taken::kGatewayReply) return second;
    const Bytes secondPdu = PduOf(*second);
    // The first was another request's answer, handed over late.
    if (firstPdu != secondPdu) link.FrameDropped();
    AskedTwice(firstPdu, secondPdu);
    return second;
}

MBResult* OwedAnswer::SendAfterAReadAhead(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    Read read;
    if (ReadAhead(address, &read)) {
        std::unique_ptr<MBResult> ahead(
            link.AskOnce(read.address, read.pdu.data(), static_cast<int32_t>(read.pdu.size())));
        if (link.LastTaken() == Link::Taken::kFailure) {
            char text[256];
            FormatText(text, sizeof text,
                       "The read sent first, to take a late answer the gateway may still hand over, failed "
                       "(%s): the request was not sent",
                       ahead->ErrorText());
            return link.Failure(kMBNotSent, text);
        }
        FirstReplyTaken(link);
        if (StopIsSet(StopOfThisRequest())) return Stopped();
    }
    Exchanged();
    MBResult* reply = link.AskOnce(address, pdu, length);
    if (reply->Status() != kMBComplete || ReplyAnswers(address, pdu, length, *reply)) return reply;
    delete reply;
    link.FrameDropped();
    if (StopIsSet(StopOfThisRequest()) || !ReadAhead(address, &read)) return NotKnownIfDone(link);
    std::unique_ptr<MBResult> after(
        link.AskOnce(read.address, read.pdu.data(), static_cast<int32_t>(read.pdu.size())));
    if (after->Status() != kMBComplete ||
        CheckReplyFit(pdu, length, after->Pdu(), after->PduLength()) != ReplyFit::kAnswers)
        return NotKnownIfDone(link);
    // The request's own answer, under the read's id and maybe the read's device.
    return new MBResultCopied(after->FrameData(), after->FrameLength(), address, after->Pdu(),
                              after->PduLength());
}
