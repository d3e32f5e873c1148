#include "device_access/OwedAnswer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device_access/CopiedResult.h"
#include "device_access/ReadOnlyRequest.h"
#include "device_access/ReplyFit.h"
#include "device_access/StoppableNet.h"
#include "device_access/ovNet.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/modbus/ModbusFunctions.h"
#include "transports/modbus/ModbusValues.h"

namespace {

// The requests whose late answers are kept in mind at once.
constexpr size_t kLateRequestsKept = 4;
// A gateway's "did not answer" this much sooner than its quickest answer (and in less than half
// its time) was given without asking the device.
constexpr uint64_t kSoonerThanAnswersMs = 10;
// A held request waits in slices of this much, the stop looked at between them.
constexpr uint64_t kHoldSliceMs = 500;
// The most coils or inputs, and registers, one read may ask.
constexpr uint32_t kReadBitsMax = 2000;
constexpr uint32_t kReadRegistersMax = 125;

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

uint64_t SteadyNowMs() {
    return ActiveClock().SteadyMs();
}

// Whether the answer to `asked` could pass for the answer to the request `pdu`: the same function
// and, for a read, the same byte count; for a write that echoes its address and value, the same echo;
// for a device-protocol request, a reply of the same shape.
bool AnswerMayPassFor(const OwedAnswer::Bytes& asked, const uint8_t* pdu, int32_t length) {
    if (asked.empty() || length < 1 || asked[0] != pdu[0]) return false;
    const auto askedLength = static_cast<int32_t>(asked.size());
    const int32_t askedCount = ReadByteCount(asked.data(), askedLength);
    const int32_t count = ReadByteCount(pdu, length);
    if (askedCount >= 0 || count >= 0) return askedCount == count;
    switch (pdu[0]) {
        case kModbusWriteSingleCoil:
        case kModbusWriteSingleRegister:
        case kModbusWriteMultipleCoils:
        case kModbusWriteMultipleRegisters:
            return askedLength >= 5 && length >= 5 && std::memcmp(asked.data() + 1, pdu + 1, 4) == 0;
        case kDeviceFunction:
            return DeviceRepliesAlike(asked.data(), askedLength, pdu, length);
        default:
            return true;
    }
}

// The read of one register more (of coils or inputs, one byte more) than `pdu` asks, from the same
// first one: a reply that fits it fits no answer to `pdu`'s shape, and holds `pdu`'s own answer.
// False for a request that cannot grow so.
bool WiderRead(const uint8_t* pdu, int32_t length, OwedAnswer::Bytes* wider) {
    if (length != 5) return false;
    const uint16_t first = PduField{1}.GetU16(pdu);
    const uint16_t quantity = PduField{3}.GetU16(pdu);
    uint32_t widened = 0;
    switch (pdu[0]) {
        case kModbusReadCoils:
        case kModbusReadDiscreteInputs:
            widened = (quantity + 7u) / 8u * 8u + 1u;
            if (quantity < 1 || widened > kReadBitsMax) return false;
            break;
        case kModbusReadHoldingRegisters:
        case kModbusReadInputRegisters:
            widened = quantity + 1u;
            if (quantity < 1 || widened > kReadRegistersMax) return false;
            break;
        default:
            return false;
    }
    if (first + widened > 0x10000u) return false;
    wider->assign(pdu, pdu + length);
    PduField{3}.PutU16(static_cast<uint16_t>(widened), wider->data());
    return true;
}

// The answer to `pdu` within the answer to its WiderRead: its byte count, bits past its quantity
// cleared as a device sends them.
OwedAnswer::Bytes AnswerWithin(const uint8_t* pdu, int32_t length, const MBResult& wider) {
    const int32_t count = ReadByteCount(pdu, length);
    OwedAnswer::Bytes answer(wider.Pdu(), wider.Pdu() + 2 + count);
    answer[1] = static_cast<uint8_t>(count);
    if (pdu[0] == kModbusReadCoils || pdu[0] == kModbusReadDiscreteInputs) {
        const uint16_t quantity = PduField{3}.GetU16(pdu);
        if (quantity % 8 != 0) answer.back() &= static_cast<uint8_t>((1u << (quantity % 8)) - 1u);
    }
    return answer;
}

// Holds the request until `dueMs` on the active clock; false once the job's stop is set.
bool HoldUntil(uint64_t dueMs) {
    WaitableEvent* stop = StopOfThisRequest();
    for (;;) {
        if (StopIsSet(stop)) return false;
        const uint64_t now = SteadyNowMs();
        if (now >= dueMs) return true;
        const auto slice = static_cast<uint32_t>(std::min(dueMs - now, kHoldSliceMs));
        if (stop)
            WaitForEvent(stop, slice);
        else
            ActiveClock().SleepMs(slice);
    }
}

}  // namespace

bool OwedAnswer::Request::Is(int32_t otherAddress, const uint8_t* otherPdu, int32_t length) const {
    return address == otherAddress && pdu.size() == static_cast<size_t>(length) &&
           std::equal(pdu.begin(), pdu.end(), otherPdu);
}

void OwedAnswer::GatewaySaidNoAnswer(int32_t address, const uint8_t* pdu, int32_t length, uint64_t askedMs) {
    // Under this request's id it held nothing: no answer behind, and a late one due before the
    // request went out did not come.
    behind_.active = false;
    lastTwiceAnswer_.clear();
    if (late_.active && askedMs >= late_.dueMs) {
        // Asked once the late answer was due, the request would have been handed it by a gateway
        // that kept it, whatever its shape: this one held none (a scan of absent addresses proves so).
        if (trust_ == Trust::kUnknown) trust_ = Trust::kKeepsNone;
        late_.active = false;
    }
    if (trust_ == Trust::kKeepsNone) return;
    const uint64_t now = std::max(SteadyNowMs(), askedMs);
    const uint64_t waited = now - askedMs;
    // Said sooner than any device answers: the gateway did not wait for one.
    if (quickestAnswerMs_ != UINT64_MAX && 2 * waited < quickestAnswerMs_ &&
        quickestAnswerMs_ - waited >= kSoonerThanAnswersMs)
        return;
    Owe(address, pdu, length, now + waited);
}

void OwedAnswer::Answered(uint64_t askedMs) {
    const uint64_t now = SteadyNowMs();
    quickestAnswerMs_ = std::min(quickestAnswerMs_, now > askedMs ? now - askedMs : 0);
}

void OwedAnswer::NoReplyInOurTime(int32_t address, const uint8_t* pdu, int32_t length) {
    // A gateway that kept no late answer after its own "did not answer" sends one that comes while
    // it still waits as that request's reply, which the transport tells apart.
    if (trust_ == Trust::kKeepsNone) return;
    Owe(address, pdu, length, SteadyNowMs());
}

void OwedAnswer::Owe(int32_t address, const uint8_t* pdu, int32_t length, uint64_t dueMs) {
    if (!late_.active) {
        late_.requests.clear();
        late_.dueMs = 0;
    }
    late_.active = true;
    late_.dueMs = std::max(late_.dueMs, dueMs);
    for (const Request& request : late_.requests) {
        if (request.Is(address, pdu, length)) return;
    }
    if (late_.requests.size() == kLateRequestsKept) late_.requests.erase(late_.requests.begin());
    late_.requests.push_back({address, Bytes(pdu, pdu + length)});
}

void OwedAnswer::Forget() {
    trust_ = Trust::kUnknown;
    quickestAnswerMs_ = UINT64_MAX;
    late_ = Late{};
    behind_.active = false;
    lastTwiceAnswer_.clear();
    for (Request& read : reads_) read = Request{};
    lastReadAddress_ = -1;
}

void OwedAnswer::RememberRead(int32_t address, const uint8_t* pdu, int32_t length) {
    if (!IsDevice(address, reads_.size()) || length < 1) return;
    Request& read = reads_[static_cast<size_t>(address)];
    read.address = address;
    read.pdu.assign(pdu, pdu + length);
    lastReadAddress_ = address;
}

bool OwedAnswer::ReadAhead(int32_t address, Request* read) const {
    if (IsDevice(address, reads_.size()) && !reads_[static_cast<size_t>(address)].pdu.empty())
        *read = reads_[static_cast<size_t>(address)];
    else if (lastReadAddress_ >= 0)
        *read = reads_[static_cast<size_t>(lastReadAddress_)];
    else
        return false;
    return true;
}

bool OwedAnswer::LateMayPassFor(int32_t address, const uint8_t* pdu, int32_t length) const {
    if (!late_.active) return false;
    for (const Request& request : late_.requests) {
        if (!request.Is(address, pdu, length) && AnswerMayPassFor(request.pdu, pdu, length)) return true;
    }
    return false;
}

bool OwedAnswer::HeldMayPassFor(int32_t address, const uint8_t* pdu, int32_t length) const {
    return behind_.active && !behind_.request.Is(address, pdu, length) &&
           AnswerMayPassFor(behind_.request.pdu, pdu, length);
}

void OwedAnswer::HoldsAnswerOf(int32_t address, const uint8_t* pdu, int32_t length) {
    behind_.active = true;
    behind_.request = {address, Bytes(pdu, pdu + length)};
}

MBResult* OwedAnswer::Transact(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    return IsReadOnlyRequest(pdu, length) ? Read(link, address, pdu, length)
                                          : SendAfterAReadAhead(link, address, pdu, length);
}

void OwedAnswer::SentWithoutReply(int32_t address, const uint8_t* pdu, int32_t length) {
    if (!Guarding()) return;
    // Its answer is the one the gateway may hold next; a late answer due by now may have gone to it.
    if (late_.active && SteadyNowMs() >= late_.dueMs) {
        late_.active = false;
        HoldsAnswerOf(address, pdu, length);
    } else if (behind_.active) {
        HoldsAnswerOf(address, pdu, length);
    }
    lastTwiceAnswer_.clear();
}

MBResult* OwedAnswer::Read(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    const bool lateMayPass = LateMayPassFor(address, pdu, length);
    // The late answer reaches the gateway by its due time, if ever: the read that could take it waits.
    if (lateMayPass && !HoldUntil(late_.dueMs)) return Stopped();
    const bool heldMayPass = HeldMayPassFor(address, pdu, length);
    if (!lateMayPass && !heldMayPass) return ReadOnce(link, address, pdu, length);
    Bytes wider;
    if (!heldMayPass && trust_ != Trust::kHandsOver && WiderRead(pdu, length, &wider))
        return ReadWider(link, address, pdu, length, wider);
    return ReadTwice(link, address, pdu, length, lateMayPass, heldMayPass);
}

// Nothing the gateway may hold could pass for this read's reply: a reply that fits is its own, and
// shows what the gateway held.
MBResult* OwedAnswer::ReadOnce(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    const bool lateDue = late_.active && SteadyNowMs() >= late_.dueMs;
    const bool sameAsLate = late_.active && !LateMayPassFor(address, pdu, length) &&
                            std::any_of(late_.requests.begin(), late_.requests.end(),
                                        [&](const Request& r) { return r.Is(address, pdu, length); });
    std::unique_ptr<MBResult> reply(link.AskOnce(address, pdu, length));
    // A failure, or the gateway's own word on the device: the read's outcome.
    if (link.LastTaken() != Link::Taken::kGatewayReply || reply->Status() != kMBComplete)
        return reply.release();
    if (!ReplyAnswers(address, pdu, length, *reply)) {
        // An answer it held, handed over: this read's own comes with the next ask, or is lost.
        HandOverSeen();
        link.FrameDropped();
        late_.active = false;
        if (StopIsSet(StopOfThisRequest())) return Stopped();
        reply.reset(link.AskOnce(address, pdu, length));
        if (link.LastTaken() == Link::Taken::kGatewayReply && ReplyAnswers(address, pdu, length, *reply))
            HoldsAnswerOf(address, pdu, length);
        return reply.release();
    }
    if (lateDue) {
        late_.active = false;
        // The late answer would have been this very request's: it may have been this reply, and
        // the gateway may now hold the one it got.
        if (sameAsLate) HoldsAnswerOf(address, pdu, length);
    }
    if (behind_.active && !behind_.request.Is(address, pdu, length)) {
        behind_.active = false;
        lastTwiceAnswer_.clear();
    }
    return reply.release();
}

// The late answer, were the gateway to hold it, cannot fit the wider read: a reply that fits shows
// that the gateway held none, whatever the values read, and holds the read's own answer. The read
// costs no request more.
MBResult* OwedAnswer::ReadWider(Link& link, int32_t address, const uint8_t* pdu, int32_t length,
                                const Bytes& wider) {
    const auto widerLength = static_cast<int32_t>(wider.size());
    std::unique_ptr<MBResult> reply(link.AskOnce(address, wider.data(), widerLength));
    // A failure, or the gateway's own word on the device, which GatewaySaidNoAnswer judged.
    if (link.LastTaken() != Link::Taken::kGatewayReply) return reply.release();
    late_.active = false;
    if (reply->Status() != kMBComplete) {
        // The gateway's word, not proved this request's, may be one it still owed: the reply after
        // it is taken.
        reply.reset();
        link.DropWhatFollowsTheFirstReply();
        if (StopIsSet(StopOfThisRequest())) return Stopped();
        return link.AskOnce(address, pdu, length);
    }
    if (ReplyAnswers(address, wider.data(), widerLength, *reply)) {
        if (trust_ == Trust::kUnknown) trust_ = Trust::kKeepsNone;
        // An exception (the device has no register past the read's last, say) is no answer to the
        // read: it goes out as asked, and nothing the gateway held is left to take it.
        if (reply->Pdu()[0] & kModbusExceptionBit) return ReadOnce(link, address, pdu, length);
        RememberRead(address, pdu, length);
        const Bytes answer = AnswerWithin(pdu, length, *reply);
        return new MBResultCopied(reply->FrameData(), reply->FrameLength(), address, answer.data(),
                                  static_cast<int32_t>(answer.size()));
    }
    // An answer it held, handed over: this read's own comes with the next ask, or is lost. The
    // gateway may now hold the wider read's answer (a reply that comes unasked meanwhile, in a new
    // login say, is dropped), and one answer behind gives it to that ask first.
    HandOverSeen();
    link.FrameDropped();
    HoldsAnswerOf(address, wider.data(), widerLength);
    for (int asks = 0; asks < 2; ++asks) {
        if (StopIsSet(StopOfThisRequest())) return Stopped();
        reply.reset(link.AskOnce(address, pdu, length));
        if (link.LastTaken() != Link::Taken::kGatewayReply) break;
        if (ReplyAnswers(address, pdu, length, *reply)) {
            HoldsAnswerOf(address, pdu, length);
            break;
        }
        if (!ReplyAnswers(address, wider.data(), widerLength, *reply)) break;
        link.FrameDropped();
    }
    return reply.release();
}

MBResult* OwedAnswer::ReadTwice(Link& link, int32_t address, const uint8_t* pdu, int32_t length,
                                bool lateMayPass, bool heldMayPass) {
    const bool lateDue = late_.active && SteadyNowMs() >= late_.dueMs;
    std::unique_ptr<MBResult> first(link.AskOnce(address, pdu, length));
    if (link.LastTaken() != Link::Taken::kGatewayReply) return first.release();
    // The gateway's own word (an error reply) may be one it still owed: the second reply is taken.
    const bool firstWord = first->Status() != kMBComplete;
    const bool firstFits = !firstWord && ReplyAnswers(address, pdu, length, *first);
    const Bytes firstPdu = PduOf(*first);
    if (!firstWord && !firstFits) {
        HandOverSeen();
        link.FrameDropped();
    }
    first.reset();
    if (lateMayPass) link.DropWhatFollowsTheFirstReply();
    // Asking again is a request of its own: none goes out once the job is stopped.
    if (StopIsSet(StopOfThisRequest())) return Stopped();
    MBResult* second = link.AskOnce(address, pdu, length);
    if (second->Status() != kMBComplete || link.LastTaken() != Link::Taken::kGatewayReply ||
        !ReplyAnswers(address, pdu, length, *second))
        return second;
    const Bytes secondPdu = PduOf(*second);
    // The first ask went out after the late answer's due time: it took that answer, or none came.
    if (lateDue) late_.active = false;
    if (firstFits && firstPdu != secondPdu && trust_ != Trust::kHandsOver) {
        // A value that moved between the asks, as a plant's values do, or an answer handed over:
        // nothing tells which. Nothing is learned, and nothing more is spent on finding out: the
        // gateway's word is taken from now on.
        trust_ = Trust::kKeepsNone;
        behind_.active = false;
        lastTwiceAnswer_.clear();
        return second;
    }
    if (!firstFits || firstPdu != secondPdu) {
        // The first was an answer handed over (or, at a gateway seen handing answers over, the value
        // changed between the asks): the gateway may now hold this read's own.
        if (!firstWord) trust_ = Trust::kHandsOver;
        HoldsAnswerOf(address, pdu, length);
        lastTwiceAnswer_.clear();
        return second;
    }
    if (heldMayPass) {
        // A gateway one answer behind gives this read the last one's reply first.
        if (!lastTwiceAnswer_.empty() && lastTwiceAnswer_ != secondPdu) {
            behind_.active = false;
            lastTwiceAnswer_.clear();
        } else {
            HoldsAnswerOf(address, pdu, length);
            lastTwiceAnswer_ = secondPdu;
        }
    } else if (behind_.active && !behind_.request.Is(address, pdu, length)) {
        behind_.active = false;
        lastTwiceAnswer_.clear();
    }
    if (lateMayPass && lateDue && trust_ == Trust::kUnknown) trust_ = Trust::kKeepsNone;
    return second;
}

MBResult* OwedAnswer::SendAfterAReadAhead(Link& link, int32_t address, const uint8_t* pdu, int32_t length) {
    if (late_.active && !HoldUntil(late_.dueMs)) return Stopped();
    const bool lateWasOwed = late_.active;
    lastTwiceAnswer_.clear();
    Request read;
    if (ReadAhead(address, &read)) {
        // The read goes out after the late answer's due time: it takes that answer if the gateway
        // holds it. A sign it gets itself stays.
        const Late owed = late_;
        late_.active = false;
        // One register more than the read asks: a late answer handed to it does not fit, and a reply
        // that fits shows the gateway held none.
        Bytes wider;
        const bool widened = WiderRead(read.pdu.data(), static_cast<int32_t>(read.pdu.size()), &wider);
        const Bytes& aheadPdu = widened ? wider : read.pdu;
        const auto readLength = static_cast<int32_t>(aheadPdu.size());
        std::unique_ptr<MBResult> ahead(link.AskOnce(read.address, aheadPdu.data(), readLength));
        if (link.LastTaken() == Link::Taken::kFailure) {
            if (!late_.active) late_ = owed;
            char text[256];
            FormatText(text, sizeof text,
                       "The read sent first, to take a late answer the gateway may still hand over, failed "
                       "(%s): the request was not sent",
                       ahead->ErrorText());
            return link.Failure(kMBNotSent, text);
        }
        bool heldNone = false;
        if (link.LastTaken() == Link::Taken::kGatewayReply) {
            if (!ReplyAnswers(read.address, aheadPdu.data(), readLength, *ahead)) {
                HandOverSeen();
                link.FrameDropped();
            } else if (widened) {
                heldNone = true;
                if (lateWasOwed && trust_ == Trust::kUnknown) trust_ = Trust::kKeepsNone;
                RememberRead(read.address, read.pdu.data(), static_cast<int32_t>(read.pdu.size()));
            }
        }
        // Nothing follows a reply of its own to a read the late answer does not fit.
        if (lateWasOwed && !heldNone) link.DropWhatFollowsTheFirstReply();
        if (StopIsSet(StopOfThisRequest())) return Stopped();
    } else {
        late_.active = false;
    }
    MBResult* reply = link.AskOnce(address, pdu, length);
    if (reply->Status() != kMBComplete || link.LastTaken() != Link::Taken::kGatewayReply) return reply;
    if (ReplyAnswers(address, pdu, length, *reply)) {
        // A reply held for another request would not have fit: the gateway is in step.
        behind_.active = false;
        return reply;
    }
    delete reply;
    link.FrameDropped();
    HandOverSeen();
    // A gateway one answer behind holds the request's own.
    HoldsAnswerOf(address, pdu, length);
    lastTwiceAnswer_.clear();
    if (StopIsSet(StopOfThisRequest()) || !ReadAhead(address, &read)) return NotKnownIfDone(link);
    const auto readLength = static_cast<int32_t>(read.pdu.size());
    std::unique_ptr<MBResult> after(link.AskOnce(read.address, read.pdu.data(), readLength));
    if (after->Status() != kMBComplete ||
        CheckReplyFit(pdu, length, after->Pdu(), after->PduLength()) != ReplyFit::kAnswers) {
        if (link.LastTaken() == Link::Taken::kGatewayReply)
            HoldsAnswerOf(read.address, read.pdu.data(), readLength);
        return NotKnownIfDone(link);
    }
    // The gateway is one answer behind: it holds the read's own now.
    HoldsAnswerOf(read.address, read.pdu.data(), readLength);
    // The request's own answer, under the read's id and maybe the read's device.
    return new MBResultCopied(after->FrameData(), after->FrameLength(), address, after->Pdu(),
                              after->PduLength());
}
