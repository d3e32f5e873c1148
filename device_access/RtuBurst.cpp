#include "device_access/RtuBurst.h"

#include <cstring>

#include "device_access/ReplyFit.h"
#include "tools/tools_src/ModbusCrc16.h"

namespace {

// Address, function code and CRC.
constexpr int32_t kShortestFrame = 4;
constexpr int32_t kNoEnd = -1;
constexpr int32_t kMoreBytesNeeded = -2;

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
            return ends;
        }
        // A length the structure does not fix: every place where a good CRC closes the bytes before it.
        ModbusCrc16 crc;
        crc.Add(bytes + at, kShortestFrame - 2);
        for (int32_t end = at + kShortestFrame; end <= count; ++end) {
            const uint16_t carried = static_cast<uint16_t>((bytes[end - 1] << 8) | bytes[end - 2]);
            if (carried == crc.Value()) ends.push_back(end);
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
    // A burst that is one good frame is taken whole, whatever frames its bytes could also be cut into.
    if (count >= kShortestFrame && ModbusCrc16::Check(bytes, count)) {
        const int32_t known = burst.LengthKnownAt(0) ? burst.KnownEndAt(0) : count;
        if (known == count) return {{0, count, true}};
    }
    // nextEnd[at]: the shortest frame at `at` after which the rest splits into frames to the end.
    std::vector<int32_t> nextEnd(static_cast<size_t>(count) + 1, kNoEnd);
    nextEnd[static_cast<size_t>(count)] = count;
    for (int32_t at = count - 1; at >= 0; --at) {
        for (int32_t end : burst.EndsAt(at)) {
            if (nextEnd[static_cast<size_t>(end)] != kNoEnd) {
                nextEnd[static_cast<size_t>(at)] = end;
                break;
            }
        }
    }
    int32_t at = 0;
    while (at < count && nextEnd[static_cast<size_t>(at)] == kNoEnd) ++at;
    if (at == count) {
        // Nothing splits to the end: take the whole frames in front, and the rest is no frame.
        for (at = 0; at < count;) {
            const std::vector<int32_t> ends = burst.EndsAt(at);
            if (ends.empty()) break;
            pieces.push_back({at, ends.front() - at, true});
            at = ends.front();
        }
        if (at < count) pieces.push_back({at, count - at, false});
        return pieces;
    }
    if (at > 0) pieces.push_back({0, at, false});
    while (at < count) {
        const int32_t end = nextEnd[static_cast<size_t>(at)];
        pieces.push_back({at, end - at, true});
        at = end;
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
