#include "device_access/RtuBurstJudge.h"

#include <cstring>

#include "device_access/ReplyFit.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

// Address, function code and CRC.
constexpr int32_t kShortestRtuFrame = 4;

std::vector<uint8_t> RequestKey(const RtuBurstJudge::Request& request) {
    return std::vector<uint8_t>(request.frame, request.frame + request.length);
}

}  // namespace

bool RtuBurstJudge::LongerRequestMayBegin(const uint8_t* data, int32_t count,
                                          const std::vector<RtuPiece>& pieces) {
    for (const RtuPiece& piece : pieces) {
        if (RtuBytesMayBeginLongerRequest(data + piece.begin, count - piece.begin)) return true;
    }
    return false;
}

bool RtuBurstJudge::EndsNow(const uint8_t* data, int32_t count, const Request& request, bool awaited,
                            bool othersSeen) const {
    const bool othersMaySpeak = othersSeen || !awaited;
    if (RtuBurstIsWhole(data, count, request.frame, request.length, othersMaySpeak)) return true;
    if (!awaited) return false;
    // An answer of the length its structure gives is whole, whatever noise stands before or after it,
    // unless the bytes from it on may still grow into a longer request of another master.
    const std::vector<RtuPiece> pieces = SplitRtuBurst(data, count, request.frame, request.length);
    for (const RtuPiece& piece : pieces) {
        const uint8_t* frame = data + piece.begin;
        if (piece.frame && IsAnswer(frame, piece.length, request) &&
            ReplyPduLength(request.frame + 1, request.length - 3, frame + 1, piece.length - 3) !=
                kReplyLengthUnknown)
            return !othersMaySpeak || !LongerRequestMayBegin(data, count, pieces);
    }
    return false;
}

int64_t RtuBurstJudge::SilenceThatEnds(const uint8_t* data, int32_t count, const Request& request,
                                       bool awaited, int64_t gapNs) const {
    // Others' traffic ends at the Modbus gap, so that stray bytes with idle line between them do not
    // keep the next request back.
    if (!awaited) return gapNs;
    if (!RtuBurstEndsWithFrame(data, count, request.frame, request.length)) {
        // Stray bytes after the answer (a glitch, noise) do not hold it back.
        for (const RtuPiece& piece : SplitRtuBurst(data, count, request.frame, request.length)) {
            if (piece.frame && IsAnswer(data + piece.begin, piece.length, request)) return gapNs;
        }
        return 0;
    }
    // A good CRC ends a frame of the device asked whose length no structure gives only at the length
    // this request's last answer had: fewer bytes may stop at a pause inside it, and with no answer yet
    // nothing tells (the first bytes of a longer answer close with a good CRC once in 65,536, whether
    // or not they would fit as the answer), so the silence decides.
    const int32_t remembered = RememberedReplyLength(request);
    if (count < remembered) return 0;
    if (remembered == 0 && EndsWithDeviceFrameOfUnknownLength(data, count, request)) return 0;
    return gapNs;
}

bool RtuBurstJudge::EndsWithDeviceFrameOfUnknownLength(const uint8_t* data, int32_t count,
                                                       const Request& request) const {
    const std::vector<RtuPiece> pieces = SplitRtuBurst(data, count, request.frame, request.length);
    if (pieces.empty() || !pieces.back().frame) return false;
    const uint8_t* frame = data + pieces.back().begin;
    const int32_t length = pieces.back().length;
    return !IsCopy(frame, length, request) &&
           (request.expectedAddress < 0 || frame[0] == request.expectedAddress) &&
           ReplyPduLength(request.frame + 1, request.length - 3, frame + 1, length - 3) ==
               kReplyLengthUnknown;
}

std::vector<RtuPiece> RtuBurstJudge::Cut(const uint8_t* data, int32_t count, const Request& request) const {
    return SplitRtuBurst(data, count, request.frame, request.length, RememberedReplyLength(request));
}

RtuBurstJudge::Reading RtuBurstJudge::Read(const uint8_t* frame, int32_t length, const Request& request,
                                           bool cameBefore) const {
    if (cameBefore) return Reading::kBeforeTheRequest;
    if (IsCopy(frame, length, request)) return Reading::kCopy;
    if (!IsAnswer(frame, length, request)) return Reading::kNoAnswer;
    // A read of 17-24 coils is answered in a read request's eight bytes: the same bytes may be another
    // master's read of coils from 768 on.
    return HasRequestShape(frame, length) ? Reading::kAnswerOrRequest : Reading::kAnswer;
}

bool RtuBurstJudge::IsCopy(const uint8_t* frame, int32_t length, const Request& request) const {
    return length == request.length && std::memcmp(frame, request.frame, static_cast<size_t>(length)) == 0;
}

bool RtuBurstJudge::IsAnswer(const uint8_t* frame, int32_t length, const Request& request) const {
    return (request.expectedAddress < 0 || frame[0] == request.expectedAddress) &&
           length >= kShortestRtuFrame && !IsCopy(frame, length, request) &&
           CheckReplyFit(request.frame + 1, request.length - 3, frame + 1, length - 3) == ReplyFit::kAnswers;
}

int32_t RtuBurstJudge::AnswerInside(const uint8_t* frame, int32_t length, const Request& request) const {
    if (IsAnswer(frame, length, request)) return 0;
    // A good frame that ends in zero bytes is also a shorter good frame and zeros.
    for (int32_t shorter = length - 1; shorter >= kShortestRtuFrame && frame[shorter] == 0; --shorter) {
        if (ModbusCrc16::Check(frame, shorter) && IsAnswer(frame, shorter, request)) return shorter;
    }
    return 0;
}

bool RtuBurstJudge::OtherAnswerBehind(const uint8_t* data, const std::vector<RtuPiece>& pieces,
                                      const RtuPiece& answer, const Request& request) const {
    for (const RtuPiece& piece : pieces) {
        if (!piece.frame || piece.begin <= answer.begin) continue;
        const uint8_t* frame = data + piece.begin;
        // A request between the two (of another master, or the very same as ours) is what the later
        // one answers.
        if (IsCopy(frame, piece.length, request) ||
            IsOtherMastersRequest(frame, piece.length, request.frame, request.length))
            return false;
        const bool same = piece.length == answer.length &&
                          std::memcmp(frame, data + answer.begin, static_cast<size_t>(piece.length)) == 0;
        if (!same && IsAnswer(frame, piece.length, request)) return true;
    }
    return false;
}

void RtuBurstJudge::NoteAnswer(const uint8_t* frame, int32_t length, const Request& request) {
    if (length <= 3 ||
        ReplyPduLength(request.frame + 1, request.length - 3, frame + 1, length - 3) != kReplyLengthUnknown)
        return;
    // A few dozen requests per line (identity, scan parts): a bound against a caller that varies them.
    constexpr size_t kRememberedRequests = 4096;
    if (replyLengths_.size() >= kRememberedRequests) replyLengths_.clear();
    replyLengths_[RequestKey(request)] = length;
}

int32_t RtuBurstJudge::RememberedReplyLength(const Request& request) const {
    const auto found = replyLengths_.find(RequestKey(request));
    return found == replyLengths_.end() ? 0 : found->second;
}
