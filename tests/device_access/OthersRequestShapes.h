#pragma once
// Every shape of request another master on a serial line may send (functions 1-6, 15 and 16, and the
// device protocol's requests in each of its sub-commands), each cut in two at every byte boundary, as
// an adapter that hands bytes over in pieces delivers it. Where the structure leaves the bytes before
// the cut free, the request's contents are chosen so that those bytes are a good frame on their own
// (with the cut one byte before the end, the request's CRC then ends in 0x00): the frame a transport
// must not take for whole.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/serial/ScriptedLinePeer.h"

namespace others_requests {

using Bytes = std::vector<uint8_t>;

struct CutRequest {
    std::string name;  // "function 3 cut after 7 bytes, a good frame before the cut"
    Bytes frame;       // address, PDU, CRC
    size_t cut;        // the first piece's length, 1 .. size - 1
    bool goodPrefix;   // the first piece is a good frame
};

inline bool GoodCrc(const Bytes& bytes, size_t length) {
    if (length < 4) return false;
    const Bytes framed = WithBitwiseCrc(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length - 2)));
    return framed[length - 2] == bytes[length - 2] && framed[length - 1] == bytes[length - 1];
}

struct Shape {
    std::string name;
    Bytes body;                // address and PDU
    std::vector<size_t> free;  // places whose contents the request leaves free
};

inline std::vector<Shape> Shapes(uint8_t device) {
    std::vector<Shape> shapes;
    for (uint8_t function : {1, 2, 3, 4}) {
        shapes.push_back({"function " + std::to_string(function),
                          {device, function, 0x00, 0x10, 0x00, 0x02},
                          {2, 3, 4, 5}});
    }
    shapes.push_back({"function 5", {device, 5, 0x00, 0x10, 0xFF, 0x00}, {2, 3}});
    shapes.push_back({"function 6", {device, 6, 0x00, 0x10, 0x12, 0x34}, {2, 3, 4, 5}});
    shapes.push_back({"function 15", {device, 15, 0x00, 0x10, 0x00, 0x0A, 0x02, 0x55, 0x01}, {2, 3, 7, 8}});
    shapes.push_back({"function 16",
                      {device, 16, 0x00, 0x10, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78},
                      {2, 3, 7, 8, 9, 10}});
    const auto device70 = [&](uint8_t sub, Bytes arguments, std::vector<size_t> free) {
        Bytes body = {device, 0x46, sub};
        body.insert(body.end(), arguments.begin(), arguments.end());
        shapes.push_back({"device sub-command " + std::to_string(sub), body, std::move(free)});
    };
    for (uint8_t sub : {3, 4, 8, 10, 12, 16, 34, 35}) device70(sub, {}, {});
    for (uint8_t sub = 19; sub <= 29; ++sub) device70(sub, {}, {});
    device70(5, {0x02, 0x10, 0x20, 0x30, 0x40}, {3, 4, 5, 6, 7});
    device70(6, {0x01, 0x0F, 0x04, 0xA1, 0xA2, 0xA3, 0xA4}, {3, 4, 6, 7, 8, 9});
    device70(11, {0x07}, {3});
    device70(13, {0x00, 0x21, 0x00, 0x00, 0x80, 0x3F}, {3, 4, 5, 6, 7, 8});
    device70(14, {0x5A}, {3});
    device70(17, {0x30, 0x15, 0x09, 0x17, 0x04, 0x12, 0x73}, {3, 4, 5, 6, 7, 8, 9});
    device70(33, {0x03, 0x01}, {3, 4});
    return shapes;
}

// A read asks for a quantity the Modbus standard allows; other requests are taken as they come.
inline bool Allowed(const Bytes& frame) {
    const int quantity = (frame[4] << 8) | frame[5];
    if (frame[1] == 1 || frame[1] == 2) return quantity >= 1 && quantity <= 2000;
    if (frame[1] == 3 || frame[1] == 4) return quantity >= 1 && quantity <= 125;
    return true;
}

inline bool Free(const Shape& shape, size_t place) {
    for (size_t free : shape.free)
        if (free == place) return true;
    return false;
}

// The request with the first `cut` bytes a good frame, where the free places allow it, and for a read a
// read's answer of that length first (its byte count where the start register's high byte stands): seeds
// in the free places in front are varied until a read's quantity is one the standard allows. Empty where
// the places do not allow it.
inline Bytes WithGoodPrefix(const Shape& shape, size_t cut) {
    const size_t length = shape.body.size() + 2;
    if (cut < 4) return {};
    // The two places that carry the first piece's CRC; one byte before the end the second of them is
    // the request's own CRC, which then follows by itself.
    const bool lastButOne = cut == length - 1;
    if (!Free(shape, cut - 2) || (!lastButOne && !Free(shape, cut - 1))) return {};
    std::vector<size_t> seeds;
    for (size_t place : shape.free)
        if (place < cut - 2) seeds.push_back(place);
    const bool read = shape.body[1] >= 1 && shape.body[1] <= 4;
    const bool answerShaped = read && cut >= 6 && !seeds.empty() && seeds.front() == 2;
    for (int pass = answerShaped ? 0 : 1; pass < 2; ++pass) {
        for (int seed = 0; seed < 0x10000; ++seed) {
            Bytes body = shape.body;
            // Pass 0: the byte count of a read's answer of `cut` bytes, the next free place seeded.
            size_t next = 0;
            if (pass == 0) body[seeds[next++]] = static_cast<uint8_t>(cut - 5);
            if (next < seeds.size()) body[seeds[next++]] = static_cast<uint8_t>(seed);
            if (next < seeds.size()) body[seeds[next]] = static_cast<uint8_t>(seed >> 8);
            const Bytes crc = WithBitwiseCrc(Bytes(body.begin(), body.begin() + static_cast<long>(cut - 2)));
            body[cut - 2] = crc[cut - 2];
            if (!lastButOne) body[cut - 1] = crc[cut - 1];
            const Bytes frame = WithBitwiseCrc(body);
            if (Allowed(frame) && GoodCrc(frame, cut)) return frame;
            if (seeds.empty()) break;
        }
    }
    return {};
}

// Every shape, cut at every boundary: with a good frame before the cut where the structure allows
// one, and as it stands where it does not.
inline std::vector<CutRequest> CutEverywhere(uint8_t device) {
    std::vector<CutRequest> cuts;
    for (const Shape& shape : Shapes(device)) {
        const Bytes plain = WithBitwiseCrc(shape.body);
        for (size_t cut = 1; cut < plain.size(); ++cut) {
            const Bytes good = WithGoodPrefix(shape, cut);
            const Bytes& frame = good.empty() ? plain : good;
            const bool goodPrefix = GoodCrc(frame, cut);
            cuts.push_back({shape.name + " cut after " + std::to_string(cut) + " bytes" +
                                (goodPrefix ? ", a good frame before the cut" : ""),
                            frame, cut, goodPrefix});
        }
    }
    return cuts;
}

// The request PDUs this product sends, each as a request a burst is judged against (and reads of 16
// points, which another caller of the transport sends).
inline std::vector<Bytes> OurRequests() {
    return {{0x01, 0x00, 0x07, 0x00, 0x01},
            {0x02, 0x00, 0x07, 0x00, 0x01},
            // Not the product's own, but any caller's: 16 coils or inputs, answered in seven bytes.
            {0x01, 0x00, 0x00, 0x00, 0x10},
            {0x02, 0x00, 0x00, 0x00, 0x10},
            {0x03, 0x00, 0x07, 0x00, 0x01},
            {0x04, 0x00, 0x07, 0x00, 0x01},
            {0x05, 0x00, 0x10, 0xFF, 0x00},
            {0x06, 0x00, 0x0C, 0x00, 0x02},
            {0x0F, 0x00, 0x00, 0x00, 0x0A, 0x02, 0x55, 0x01},
            {0x10, 0x00, 0x07, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78},
            {0x46, 3},
            {0x46, 4},
            {0x46, 5, 0x02, 0x10, 0x20, 0x30, 0x40},
            {0x46, 6, 0x00, 0x0F, 0x02, 0xA1, 0xA2},
            {0x46, 8},
            {0x46, 10},
            {0x46, 11, 0x07},
            {0x46, 12},
            {0x46, 13, 0x00, 0x21, 0x00, 0x00, 0x80, 0x3F},
            {0x46, 14, 0x5A},
            {0x46, 16},
            {0x46, 17, 0x30, 0x15, 0x09, 0x17, 0x04, 0x12, 0x73},
            {0x46, 19},
            {0x46, 33, 0x03, 0x01},
            {0x46, 34},
            {0x46, 35}};
}

}  // namespace others_requests
