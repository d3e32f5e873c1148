#pragma once
// The frames in a burst of bytes from a Modbus RTU line. A burst may hold more than one frame (the
// line's echo of the request, a late reply, a repeated one, the answer) when a USB adapter, a loaded
// machine or a device that answers quickly leaves no silence between them: the frames are told apart
// by their structure (function code, byte count, the request's own reply shape) and their CRC.

#include <cstdint>
#include <vector>

struct RtuPiece {
    int32_t begin = 0;
    int32_t length = 0;
    bool frame = false;  // a frame with a good CRC; otherwise bytes that form none
};

// Splits a whole burst (the line fell silent after it) into pieces that cover it in line order.
// `request` is the request frame as sent (address, PDU, CRC): a copy of it is a frame of its own,
// and its reply shape sizes device-protocol replies; another master's register or coil request is a
// frame too. Bytes that make no frame (noise, a frame cut short, a stray byte), wherever they stand,
// are pieces that are no frame, and the cut leaves as few such bytes as it can: a good frame that ends
// in a zero byte (which is also a shorter good frame and a zero) is taken whole, but for the answer to
// `request` when `replyLength`, the length of its last answer whose length no structure gives, shows
// the zeros behind it to be stray.
std::vector<RtuPiece> SplitRtuBurst(const uint8_t* bytes, int32_t count, const uint8_t* request,
                                    int32_t requestLength, int32_t replyLength = 0);

// True when the bytes so far are whole frames, each of a length its structure fixes and with a good
// CRC, and (where `othersMaySpeak`: another master may send on the line) no longer request of another
// master may begin where one of them does: the burst is over without waiting for the line to fall silent.
bool RtuBurstIsWhole(const uint8_t* bytes, int32_t count, const uint8_t* request, int32_t requestLength,
                     bool othersMaySpeak = true);

// True when the bytes so far end with a frame with a good CRC, whatever stands in front of it, and
// that frame's first bytes do not begin a longer reply whose length its structure gives: the burst
// may be over once the line has been quiet for the Modbus gap.
bool RtuBurstEndsWithFrame(const uint8_t* bytes, int32_t count, const uint8_t* request,
                           int32_t requestLength);

// True when the bytes may be the first ones of a longer request of another master (functions 1-6, 15,
// 16 and the device protocol's requests; reads of the quantities the Modbus standard allows), whatever
// frames they make already.
bool RtuBytesMayBeginLongerRequest(const uint8_t* bytes, int32_t count);

// True when the frame (address, PDU, good CRC) has the shape of a request another master sends, by
// its function, length and quantities, whatever else it may also be.
bool HasRequestShape(const uint8_t* frame, int32_t length);

// True when the frame is built as a request another master sends, whatever quantity it asks (a read
// of more points than a read may ask is a request the device refuses).
bool HasRequestStructure(const uint8_t* frame, int32_t length);

// True when the frame is built as another master's request (any quantity) and is not an answer to `request`
// (the request frame it is judged against; may be null): a reply of the same length never is.
bool IsOtherMastersRequest(const uint8_t* frame, int32_t length, const uint8_t* request,
                           int32_t requestLength);
