#include "device_access/RtuBurst.h"

#include <algorithm>
#include <cstring>

#include "device_access/ReplyFit.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

// Address, function code and CRC.
constexpr int32_t kShortestFrame = 4;
constexpr int32_t kNoEnd = -1;
constexpr int32_t kMoreBytesNeeded = -2;

// The length of a register or coil request that starts `bytes`, by its function; -1 for none.
int32_t RequestLengthAt(const uint8_t* bytes, int32_t have) {
    if (have < kShortestFrame) return -1;
    const uint8_t function = bytes[1];
    if (function >= 1 && function <= 6) return 8;  // address, function, two words, CRC
    // Address, function, two words, byte count, data, CRC.
    if ((function == 15 || function == 16) && have > 6) return 9 + bytes[6];
    return -1;
}

struct Burst {
    const uint8_t* bytes;
    int32_t count;
    const uint8_t* request;
    int32_t requestLength;

    const uint8_t* RequestPdu() const { return requestLength > 3 ? request + 1 : nullptr; }
    int32_t RequestPduLength() const { return requestLength > 3 ? requestLength - 3 : 0; }

    bool IsRequestCopyAt(int32_t at) const {
        return requestLength >= kShortestFrame && count - at >= requestLength &&
               std::memcmp(bytes + at, request, static_cast<size_t>(requestLength)) == 0;
    }

    // The end of the frame at `at` whose length its structure fixes: kNoEnd when the structure does
    // not fix it or the CRC there is bad, kMoreBytesNeeded when the burst stops short of it.
    int32_t KnownEndAt(int32_t at) const {
        if (IsRequestCopyAt(at)) return at + requestLength;
        const int32_t pduLength =
            ReplyPduLength(RequestPdu(), RequestPduLength(), bytes + at + 1, count - at - 1);
        if (pduLength == 0) return kMoreBytesNeeded;
        if (pduLength == kReplyLengthUnknown) return kNoEnd;
        const int32_t end = at + 1 + pduLength + 2;
        if (end > count) return kMoreBytesNeeded;
        return ModbusCrc16::Check(bytes + at, end - at) ? end : kNoEnd;
    }

    // A good frame stays good with zero bytes after it (a line that idles low adds them): bytes from
    // `at` to `end` that are a shorter good frame and zeros are that frame and stray bytes.
    bool GoodFrameAndZeros(int32_t at, int32_t end) const {
        for (int32_t shorter = end - 1; shorter - at >= kShortestFrame && bytes[shorter] == 0; --shorter) {
            if (ModbusCrc16::Check(bytes + at, shorter - at)) return true;
        }
        return false;
    }

    // The end of another master's request at `at` (read or write of coils and registers): its
    // length is its function's, and it is no reply to ours. kNoEnd when there is none.
    int32_t RequestEndAt(int32_t at) const {
        const int32_t length = RequestLengthAt(bytes + at, count - at);
        if (length < 0) return kNoEnd;
        const int32_t end = at + length;
        return end <= count && ModbusCrc16::Check(bytes + at, length) ? end : kNoEnd;
    }

    bool LengthKnownAt(int32_t at) const {
        return IsRequestCopyAt(at) || ReplyPduLength(RequestPdu(), RequestPduLength(), bytes + at + 1,
                                                     count - at - 1) != kReplyLengthUnknown;
    }

    // Every end that a frame starting at `at` may have, shortest first.
    std::vector<int32_t> EndsAt(int32_t at) const {
        std::vector<int32_t> ends;
        if (count - at < kShortestFrame) return ends;
        if (LengthKnownAt(at)) {
            const int32_t end = KnownEndAt(at);
            if (end > 0) ends.push_back(end);
            const int32_t requestEnd = RequestEndAt(at);
            if (requestEnd > 0 && requestEnd != end && !GoodFrameAndZeros(at, requestEnd))
                ends.push_back(requestEnd);
            std::sort(ends.begin(), ends.end());
            return ends;
        }
        // A length the structure does not fix: every place where a good CRC closes the bytes before it,
        // but for a good frame's zeros.
        ModbusCrc16 crc;
        crc.Add(bytes + at, kShortestFrame - 2);
        int32_t lastGood = -1;
        for (int32_t end = at + kShortestFrame; end <= count; ++end) {
            const uint16_t carried = static_cast<uint16_t>((bytes[end - 1] << 8) | bytes[end - 2]);
            if (carried == crc.Value()) {
                if (lastGood != end - 1 || bytes[end - 1] != 0) ends.push_back(end);
                lastGood = end;
            }
            crc.Add(bytes + end - 2, 1);
        }
        return ends;
    }
};

}  // namespace

std::vector<RtuPiece> SplitRtuBurst(const uint8_t* bytes, int32_t count, const uint8_t* request,
                                    int32_t requestLength) {
    std::vector<RtuPiece> pieces;
    if (bytes == nullptr || count <= 0) return pieces;
    const Burst burst{bytes, count, request, request ? requestLength : 0};
    // A burst that is one good frame is taken whole, whatever frames its bytes could also be cut into,
    // unless it is a shorter good frame followed by zero bytes.
    if (count >= kShortestFrame && ModbusCrc16::Check(bytes, count) && !burst.GoodFrameAndZeros(0, count)) {
        const int32_t known = burst.LengthKnownAt(0) ? burst.KnownEndAt(0) : count;
        if (known == count) return {{0, count, true}};
    }
    // The cut that leaves the fewest bytes outside frames, wherever they stand: from each place, the
    // bytes left over to the end (left[at]) and the frame taken there (frameEnd[at]; kNoEnd: the
    // byte there is left over). Frames are preferred to left-over bytes, and shorter frames to longer.
    const size_t size = static_cast<size_t>(count);
    std::vector<int32_t> left(size + 1, 0), frameEnd(size, kNoEnd);
    for (int32_t at = count - 1; at >= 0; --at) {
        const size_t here = static_cast<size_t>(at);
        left[here] = left[here + 1] + 1;
        for (int32_t end : burst.EndsAt(at)) {
            const int32_t after = left[static_cast<size_t>(end)];
            if (after < left[here] || (after == left[here] && frameEnd[here] == kNoEnd)) {
                left[here] = after;
                frameEnd[here] = end;
            }
        }
    }
    for (int32_t at = 0; at < count;) {
        const int32_t end = frameEnd[static_cast<size_t>(at)];
        if (end != kNoEnd) {
            pieces.push_back({at, end - at, true});
            at = end;
            continue;
        }
        if (pieces.empty() || pieces.back().frame) pieces.push_back({at, 0, false});
        ++pieces.back().length;
        ++at;
    }
    return pieces;
}

bool RtuBurstIsWhole(const uint8_t* bytes, int32_t count, const uint8_t* request, int32_t requestLength) {
    if (bytes == nullptr || count < kShortestFrame) return false;
    const Burst burst{bytes, count, request, request ? requestLength : 0};
    for (int32_t at = 0; at < count;) {
        if (count - at < kShortestFrame) return false;
        const int32_t end = burst.KnownEndAt(at);
        if (end < 0) return false;
        at = end;
    }
    return true;
}

bool RtuBurstEndsWithFrame(const uint8_t* bytes, int32_t count, const uint8_t* request,
                           int32_t requestLength) {
    const std::vector<RtuPiece> pieces = SplitRtuBurst(bytes, count, request, requestLength);
    if (pieces.empty() || !pieces.back().frame) return false;
    // A reply whose structure gives a length beyond these bytes is not over, whatever frame its first
    // bytes also make (a device that pauses inside its reply, an adapter that hands over packets).
    const Burst burst{bytes, count, request, request ? requestLength : 0};
    return burst.KnownEndAt(pieces.back().begin) != kMoreBytesNeeded;
}

bool IsOtherMastersRequest(const uint8_t* frame, int32_t length) {
    if (frame == nullptr || length != RequestLengthAt(frame, length)) return false;
    // A read reply of three data bytes has a read request's length: it is taken for a reply.
    const bool readReplyShape = frame[1] <= 4 && 2 + frame[2] + 3 == length;
    return !readReplyShape && ModbusCrc16::Check(frame, length);
}
