/*
 * Builds outgoing SHP frames and tracks incoming ones as their bytes arrive. The reader asks
 * BytesNeeded how much to read, puts the bytes at WritePointer and reports them with Add, which
 * only counts them and moves the state on. The twelfth header byte triggers CheckHeader, which
 * makes room for the payload, completes an empty frame or turns an unacceptable one into an error
 * frame. Reset must come before the next frame.
 */
#include "transports/shp/ShpFrame.h"

#include <cstring>
#include <new>

#include "tools/tools_src/TextBasics.h"

// The size field is written as given and is not checked against len; with null data the len
// payload bytes stay zero.
std::vector<uint8_t> BuildShpFrame(uint32_t type, uint32_t size, const void* data, uint32_t len) {
    std::vector<uint8_t> frame(kShpHeaderSize + static_cast<size_t>(len));
    const uint32_t header[3] = {kShpMagic, type, size};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            frame[static_cast<size_t>(i * 4 + b)] = static_cast<uint8_t>(header[i] >> (8 * b));
    if (len > 0 && data) std::memcpy(frame.data() + kShpHeaderSize, data, len);
    return frame;
}

shpRecieveBuffer::shpRecieveBuffer() : frame_(new uint8_t[kShpHeaderSize + kShpInitialCapacity]) {}

uint32_t shpRecieveBuffer::Field(uint32_t offset) const {
    const uint8_t* p = frame_.get() + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void shpRecieveBuffer::SetField(uint32_t offset, uint32_t value) {
    for (uint32_t b = 0; b < 4; ++b) frame_[offset + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Keeps the block and its capacity, so a grown buffer serves later frames without allocating
// again.
void shpRecieveBuffer::Reset() {
    state_ = kEmpty;
    received_ = 0;
}

// Never asks past the current frame: after 5 header bytes it returns 7, and the payload is
// requested only once its size is known.
uint32_t shpRecieveBuffer::BytesNeeded() {
    switch (state_) {
        case kEmpty:
            return kShpHeaderSize;
        case kHeaderPart:
            return kShpHeaderSize - received_;
        case kPayloadPending:
            return PayloadSize() + kShpHeaderSize - received_;
        default:
            return 0;
    }
}

void shpRecieveBuffer::ReplaceWithErrorFrame(const char* text) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    SetField(0, kShpMagic);
    SetField(4, kShpTypeError);
    SetField(8, length);
    std::memcpy(frame_.get() + kShpHeaderSize, text, length);
    received_ = kShpHeaderSize + length;
    state_ = kComplete;
}

bool shpRecieveBuffer::CheckHeader() {
    if (Field(0) != kShpMagic) {
        SetError("Bad SHP packet start word.");
        return false;
    }
    // Read as signed, so a size field of 0x80000000 or more turns negative and is refused too.
    const int32_t size = static_cast<int32_t>(PayloadSize());
    if (size < 0 || size > static_cast<int32_t>(kShpMaxPayload)) {
        SetError("Error SHP packet size=%d", size);
        ReplaceWithErrorFrame(ErrorHandler::ErrorText());
        return true;
    }
    if (static_cast<uint32_t>(size) > capacity_) {
        // A size of 120000 gives room for 170000 payload bytes; the header's 12 come on top.
        const uint32_t room = static_cast<uint32_t>(size) + kShpGrowthRoom;
        std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[kShpHeaderSize + room]);
        if (!larger) {
            char text[64];
            FormatText(text, sizeof text, "Error SHP packet size=%d", size);
            SetError("%s (not enough memory)", text);
            ReplaceWithErrorFrame(ErrorHandler::ErrorText());
            return true;
        }
        // Only the header has arrived by now, so nothing else needs copying. WritePointer changes
        // here and must be fetched anew after Add.
        std::memcpy(larger.get(), frame_.get(), kShpHeaderSize);
        frame_ = std::move(larger);
        capacity_ = room;
    }
    state_ = size > 0 ? kPayloadPending : kComplete;
    return true;
}

bool shpRecieveBuffer::Add(uint32_t n) {
    if (n > BytesNeeded()) {
        SetError(state_ == kComplete ? "Attempt to add data to completed buffer."
                                     : "Attempt to add more data than the frame holds.");
        return false;
    }
    switch (state_) {
        case kEmpty:
        case kHeaderPart:
            received_ += n;
            if (received_ < kShpHeaderSize) {
                state_ = kHeaderPart;
                return true;
            }
            return CheckHeader();
        case kPayloadPending:
            received_ += n;
            if (received_ == PayloadSize() + kShpHeaderSize) state_ = kComplete;
            return true;
        default:
            SetError("Undefined buffer state.");
            return false;
    }
}
