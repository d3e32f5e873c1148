// SHP frames from a peer: the input is a byte stream that arrives in pieces of varying size and is
// assembled frame by frame, as the TCP socket feeds the frame reader; every complete frame's payload
// is read whole, and a refused header starts the reader over.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzReach.h"
#include "tools/tools_src/ShpFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 32;
    shpRecieveBuffer buffer;
    size_t at = 1;
    uint32_t checksum = 0;
    while (at < size) {
        const size_t n = std::min({piece, size - at, static_cast<size_t>(buffer.BytesNeeded())});
        if (n == 0) break;
        std::memcpy(buffer.WritePointer(), data + at, n);
        at += n;
        if (!buffer.Add(static_cast<uint32_t>(n))) {
            checksum += static_cast<uint32_t>(std::strlen(buffer.ErrorText()));
            buffer.Reset();
            continue;
        }
        if (!buffer.IsComplete()) continue;
        fuzzing::Reached();
        for (uint32_t i = 0; i < buffer.PayloadSize(); ++i) checksum += buffer.Payload()[i];
        checksum += buffer.Type();
        buffer.Reset();
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
