// Bursts from a serial line: the first input byte picks the request that was sent, the rest is what
// the line delivered. The burst is cut into frames, each judged as the answer; the pieces must cover
// the burst exactly, in order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device_access/ReplyFit.h"
#include "device_access/RtuBurst.h"
#include "fuzz/FuzzReach.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

std::vector<uint8_t> RequestFrame(uint8_t pick) {
    static const std::vector<uint8_t> kPdus[] = {{0x03, 0x00, 0x07, 0x00, 0x02},
                                                 {0x06, 0x00, 0x0C, 0x00, 0x02},
                                                 {0x46, 0x03},
                                                 {0x46, 0x08},
                                                 {0x01, 0x00, 0x00, 0x00, 0x0A},
                                                 {0x46, 0x13}};
    const std::vector<uint8_t>& pdu = kPdus[pick % (sizeof kPdus / sizeof kPdus[0])];
    std::vector<uint8_t> frame = {static_cast<uint8_t>(1 + pick / 8 % 3)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    frame.resize(frame.size() + 2);
    ModbusCrc16::Append(frame.data(), static_cast<int32_t>(frame.size()) - 2);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::vector<uint8_t> request = RequestFrame(data[0]);
    const std::vector<uint8_t> burst(data + 1, data + size);
    const int32_t count = static_cast<int32_t>(burst.size());
    const int32_t requestLength = static_cast<int32_t>(request.size());
    RtuBurstIsWhole(burst.data(), count, request.data(), requestLength);
    int32_t at = 0;
    bool frames = false;
    for (const RtuPiece& piece : SplitRtuBurst(burst.data(), count, request.data(), requestLength)) {
        if (piece.begin != at || piece.length <= 0) abort();
        if (piece.frame) {
            if (!ModbusCrc16::Check(burst.data() + piece.begin, piece.length)) abort();
            CheckReplyFit(request.data() + 1, requestLength - 3, burst.data() + piece.begin + 1,
                          piece.length - 3);
            frames = true;
        }
        at += piece.length;
    }
    if (at != count) abort();
    if (frames) fuzzing::Reached();
    return 0;
}
