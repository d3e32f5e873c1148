/*
 * Keeps a ring of the last frames sent to each address byte and matches a received frame against
 * the ring its first byte selects. A frame counts as foreign only when its length fits a reply and
 * no kept request matches it.
 */
#include "device_access/SerialLineRequestsSent.h"

#include <cstring>

#include "device_access/ReplyFit.h"

void SerialLineRequestsSent::Note(const uint8_t* frame, int32_t length) {
    if (frame == nullptr || length < kShortest) return;
    Device& device = devices_[frame[0]];
    device.requests[device.next].assign(frame, frame + length);
    // The fifth request to a device overwrites its first: next runs 0, 1, 2, 3, 0.
    device.next = (device.next + 1) % kKeptPerDevice;
}

void SerialLineRequestsSent::Clear() {
    for (Device& device : devices_) {
        for (std::vector<uint8_t>& request : device.requests) request.clear();
        device.next = 0;
    }
}

bool SerialLineRequestsSent::Answers(const uint8_t* frame, int32_t length) const {
    if (frame == nullptr || length < kShortest) return false;
    for (const std::vector<uint8_t>& request : devices_[frame[0]].requests) {
        const auto requestLength = static_cast<int32_t>(request.size());
        // An unfilled or cleared slot is empty and would give a PDU length of -3 below.
        if (requestLength < kShortest) continue;
        if (requestLength == length && std::memcmp(request.data(), frame, request.size()) == 0) return true;
        // Address and CRC stay out of the comparison: an 8-byte request gives a 5-byte PDU.
        if (CheckReplyFit(request.data() + 1, requestLength - 3, frame + 1, length - 3) == ReplyFit::kAnswers)
            return true;
    }
    return false;
}

bool SerialLineRequestsSent::AnswersNoneOfOurs(const uint8_t* frame, int32_t length) const {
    if (frame == nullptr || length < kShortest) return false;
    // Sized by its own structure: the function's fixed length, or a read's byte count.
    const int32_t pduLength = ReplyPduLength(nullptr, 0, frame + 1, length - 3);
    if (pduLength != length - 3) return false;
    return !Answers(frame, length);
}
