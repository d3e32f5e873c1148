#include "device_access/RtuBurst.h"

#include <algorithm>
#include <cstring>

#include "device_access/ReplyFit.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/modbus/ModbusFunctions.h"

namespace {

// Address, function code and CRC.
constexpr int32_t kShortestFrame = 4;
constexpr int32_t kNoEnd = -1;
constexpr int32_t kMoreBytesNeeded = -2;

constexpr int32_t kNotARequest = -1;
constexpr int32_t kTooFewToTell = 0;

int32_t WordAt(const uint8_t* bytes) {
    return (bytes[0] << 8) | bytes[1];
}

// The PDU length of each device-protocol request a master sends, by its sub-command; the program page
// carries its byte count after page and page count.
struct DeviceRequestShape {
    uint8_t sub;
    int32_t pduLength;
};
constexpr DeviceRequestShape kDeviceRequestShapes[] = {
    {3, 2},  {4, 2},  {5, 7},  {8, 2},  {10, 2}, {11, 3}, {12, 2},
    {13, 8}, {14, 3}, {16, 2}, {17, 9}, {33, 4}, {34, 2}, {35, 2},
};
constexpr uint8_t kProgramPageSub = 6, kFirstScanPartSub = 19, kLastScanPartSub = 29;
constexpr int32_t kProgramPageHead = 5;  // function, sub-command, page, page count, byte count

// The frame length of a device-protocol request that begins with `have` bytes.
int32_t DeviceRequestLength(const uint8_t* bytes, int32_t have) {
    if (have < 3) return kTooFewToTell;
    const uint8_t sub = bytes[2];
    if (sub == kProgramPageSub) return have < 6 ? kTooFewToTell : 1 + kProgramPageHead + bytes[5] + 2;
    if (sub >= kFirstScanPartSub && sub <= kLastScanPartSub) return 1 + 2 + 2;
    for (const DeviceRequestShape& shape : kDeviceRequestShapes) {
        if (shape.sub == sub) return 1 + shape.pduLength + 2;
    }
    return kNotARequest;
}

// The frame length of a request another master may send that begins with `have` bytes (the functions
// masters send: coils and registers read and written, the device protocol), by its function:
// kTooFewToTell while the bytes are too few to tell, kNotARequest when no such request begins with
// them. A read asks for the quantity the Modbus standard allows (1-2000 coils or inputs, 1-125
// registers): every good frame stays good with a zero behind it, so a read reply of seven bytes is
// always the first bytes of some eight-byte frame, and only the quantity those would ask tells a
// request from the reply's bytes. Where `legalOnly` is false, a read of a quantity no read may ask (which
// the device refuses) counts as well. A block write's byte count is its quantity's: eight coils or one
// register to two bytes.
int32_t OthersRequestLength(const uint8_t* bytes, int32_t have, bool legalOnly = true) {
    if (have < 2) return kTooFewToTell;
    const uint8_t function = bytes[1];
    switch (function) {
        case kModbusReadCoils:
        case kModbusReadDiscreteInputs:
        case kModbusReadHoldingRegisters:
        case kModbusReadInputRegisters: {
            // Address, function, start, quantity, CRC.
            if (have < 6) return 8;
            const int32_t most = function <= kModbusReadDiscreteInputs ? 2000 : 125;
            const int32_t quantity = WordAt(bytes + 4);
            return !legalOnly || (quantity >= 1 && quantity <= most) ? 8 : kNotARequest;
        }
        case kModbusWriteSingleCoil:
        case kModbusWriteSingleRegister:
            return 8;
        case kModbusWriteMultipleCoils:
        case kModbusWriteMultipleRegisters: {
            // Address, function, start, quantity, byte count, data, CRC.
            if (have < 7) return kTooFewToTell;
            const int32_t quantity = WordAt(bytes + 4);
            const int32_t byteCount =
                function == kModbusWriteMultipleCoils ? (quantity + 7) / 8 : 2 * quantity;
            return quantity > 0 && byteCount == bytes[6] ? 9 + bytes[6] : kNotARequest;
        }
        case kDeviceFunction:
            return DeviceRequestLength(bytes, have);
        default:
            return kNotARequest;
    }
}

// The length of the request another master sent whose frame `bytes` holds all of; -1 for none.
int32_t RequestLengthAt(const uint8_t* bytes, int32_t have, bool legalOnly = true) {
    if (have < kShortestFrame) return -1;
    const int32_t length = OthersRequestLength(bytes, have, legalOnly);
    return length > 0 && length <= have ? length : -1;
}

// Whether the `have` bytes may be the first ones of a request another master sends that is longer:
// with one byte missing, the first byte of its CRC must fit already.
bool MayBeginLongerRequest(const uint8_t* bytes, int32_t have) {
    const int32_t length = OthersRequestLength(bytes, have);
    if (length == kTooFewToTell) return true;
    if (length == kNotARequest || length <= have) return false;
    if (have < length - 1) return true;
    return (ModbusCrc16::Of(bytes, length - 2) & 0xFF) == bytes[length - 2];
}

// Whether a read reply of `function` can carry `byteCount` data bytes: at least one coil or register
// was asked, and registers come two bytes each.
bool ReadByteCountPossible(uint8_t function, uint8_t byteCount) {
    switch (function) {
        case 1:
        case 2:
            return byteCount > 0;
        case 3:
        case 4:
        case 23:
            return byteCount > 0 && byteCount % 2 == 0;
        default:
            return true;
    }
}

struct Burst {
    const uint8_t* bytes;
    int32_t count;
    const uint8_t* request;
    int32_t requestLength;
    int32_t replyLength;  // the request's last answer of a length no structure gives; 0: none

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
        // A read reply's byte count must fit its function; bytes that give another are no reply (a
        // request for registers 768 on reads `01 03 03 ...`).
        if (count - at > 2 && !ReadByteCountPossible(bytes[at + 1], bytes[at + 2])) return kNoEnd;
        const int32_t end = at + 1 + pduLength + 2;
        if (end > count) return kMoreBytesNeeded;
        return ModbusCrc16::Check(bytes + at, end - at) ? end : kNoEnd;
    }

    // The end of another master's request at `at` (read or write of coils and registers, a read of a
    // quantity the device refuses too): its length is its function's, and it is no reply to ours.
    // kNoEnd when there is none.
    int32_t RequestEndAt(int32_t at) const {
        const int32_t legal = RequestLengthAt(bytes + at, count - at);
        const int32_t length = legal > 0 ? legal : RequestLengthAt(bytes + at, count - at, false);
        if (length < 0) return kNoEnd;
        const int32_t end = at + length;
        if (end > count || !ModbusCrc16::Check(bytes + at, length)) return kNoEnd;
        // A refused quantity's request that ends in a zero is as well a shorter good frame and a stray
        // zero: only the quantities a read may ask make it a request then.
        if (legal < 0 && bytes[end - 1] == 0 && ModbusCrc16::Check(bytes + at, length - 1)) return kNoEnd;
        return end;
    }

    // The frame at `at` is the request's answer (its address and function) of the length the last one
    // had, with a good CRC, and only zero bytes follow it in the burst.
    bool AnswerOfKnownLengthAndZerosAt(int32_t at) const {
        const int32_t answerEnd = at + replyLength;
        if (replyLength < kShortestFrame || requestLength < kShortestFrame || answerEnd >= count)
            return false;
        if (bytes[at] != request[0] || bytes[at + 1] != request[1]) return false;
        for (int32_t i = answerEnd; i < count; ++i) {
            if (bytes[i] != 0) return false;
        }
        return ModbusCrc16::Check(bytes + at, replyLength);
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
            if (requestEnd > 0 && requestEnd != end) ends.push_back(requestEnd);
            std::sort(ends.begin(), ends.end());
            return ends;
        }
        // A length the structure does not fix: every place where a good CRC closes the bytes before it.
        // A frame that ends in a zero byte is also a shorter good frame and a zero: the cut that leaves
        // the fewest bytes over takes it whole.
        ModbusCrc16 crc;
        crc.Add(bytes + at, kShortestFrame - 2);
        for (int32_t end = at + kShortestFrame; end <= count; ++end) {
            const uint16_t carried = static_cast<uint16_t>((bytes[end - 1] << 8) | bytes[end - 2]);
            if (carried == crc.Value()) ends.push_back(end);
            crc.Add(bytes + end - 2, 1);
        }
        // The request's answer had a length of its own last time: the same answer with zeros behind it
        // is that answer and stray zeros.
        if (AnswerOfKnownLengthAndZerosAt(at)) {
            const int32_t answerEnd = at + replyLength;
            ends.erase(std::remove_if(ends.begin(), ends.end(),
                                      [answerEnd](int32_t end) { return end > answerEnd; }),
                       ends.end());
        }
        return ends;
    }
};

}  // namespace

std::vector<RtuPiece> SplitRtuBurst(const uint8_t* bytes, int32_t count, const uint8_t* request,
                                    int32_t requestLength, int32_t replyLength) {
    std::vector<RtuPiece> pieces;
    if (bytes == nullptr || count <= 0) return pieces;
    const Burst burst{bytes, count, request, request ? requestLength : 0, request ? replyLength : 0};
    // A burst that is one good frame of the length its structure gives (or of a length no structure
    // gives) is that frame, whatever frames its bytes could also be cut into: a good frame that ends in
    // a zero byte is also a shorter good frame and a zero.
    if (count >= kShortestFrame && ModbusCrc16::Check(bytes, count)) {
        const int32_t known = burst.LengthKnownAt(0)                   ? burst.KnownEndAt(0)
                              : burst.AnswerOfKnownLengthAndZerosAt(0) ? kNoEnd
                                                                       : count;
        if (known == count || burst.RequestEndAt(0) == count) return {{0, count, true}};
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

bool RtuBurstIsWhole(const uint8_t* bytes, int32_t count, const uint8_t* request, int32_t requestLength,
                     bool othersMaySpeak) {
    if (bytes == nullptr || count < kShortestFrame) return false;
    const Burst burst{bytes, count, request, request ? requestLength : 0, 0};
    for (int32_t at = 0; at < count;) {
        if (count - at < kShortestFrame) return false;
        const int32_t end = burst.KnownEndAt(at);
        if (end < 0) return false;
        // The frame, with what follows it, may be the first bytes of a longer request of another master
        // (a register request whose first seven bytes are a good reply and whose CRC ends in 0x00,
        // handed over in two pieces): only the Modbus gap ends it.
        if (othersMaySpeak && MayBeginLongerRequest(bytes + at, count - at)) return false;
        at = end;
    }
    return true;
}

bool RtuBytesMayBeginLongerRequest(const uint8_t* bytes, int32_t count) {
    return bytes != nullptr && count > 0 && MayBeginLongerRequest(bytes, count);
}

bool HasRequestShape(const uint8_t* frame, int32_t length) {
    return frame != nullptr && length == RequestLengthAt(frame, length) && ModbusCrc16::Check(frame, length);
}

bool RtuBurstEndsWithFrame(const uint8_t* bytes, int32_t count, const uint8_t* request,
                           int32_t requestLength) {
    const std::vector<RtuPiece> pieces = SplitRtuBurst(bytes, count, request, requestLength);
    if (pieces.empty() || !pieces.back().frame) return false;
    // A reply whose structure gives a length beyond these bytes is not over, whatever frame its first
    // bytes also make (a device that pauses inside its reply, an adapter that hands over packets).
    const Burst burst{bytes, count, request, request ? requestLength : 0, 0};
    return burst.KnownEndAt(pieces.back().begin) != kMoreBytesNeeded;
}

bool HasRequestStructure(const uint8_t* frame, int32_t length) {
    if (HasRequestShape(frame, length)) return true;
    // A refused quantity's request, unless it is as well a shorter good frame and a stray zero.
    return frame != nullptr && length == RequestLengthAt(frame, length, false) &&
           ModbusCrc16::Check(frame, length) &&
           !(frame[length - 1] == 0 && ModbusCrc16::Check(frame, length - 1));
}

bool IsOtherMastersRequest(const uint8_t* frame, int32_t length, const uint8_t* request,
                           int32_t requestLength) {
    if (!HasRequestStructure(frame, length)) return false;
    // A frame that answers the request it is judged against (a coil read's reply of three data bytes has
    // a read request's length; a device-protocol acknowledgement may carry a sub-command's number) is
    // taken for that answer here; whether it may be a request too is the caller's to weigh.
    // A copy of the request (another master asking the very same) stays a request.
    if (request == nullptr || requestLength < kShortestFrame || frame[0] != request[0]) return true;
    if (length == requestLength && std::memcmp(frame, request, static_cast<size_t>(length)) == 0) return true;
    return CheckReplyFit(request + 1, requestLength - 3, frame + 1, length - 3) != ReplyFit::kAnswers;
}
