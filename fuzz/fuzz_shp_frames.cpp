// SHP frames from a peer: the input is a byte stream that arrives in pieces of varying size and is
// assembled frame by frame, as the TCP socket feeds the frame reader; every complete frame's payload
// is read whole, and a refused header starts the reader over.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ChunkFeed.h"
#include "fuzz/FuzzReach.h"
#include "transports/shp/ShpFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 32;
    shpRecieveBuffer buffer;
    uint32_t checksum = 0;
    fuzzing::FeedInPieces(
        buffer, data, size, 1, piece,
        [&] { checksum += static_cast<uint32_t>(std::strlen(buffer.ErrorText())); },
        [&] {
            fuzzing::Reached();
            for (uint32_t i = 0; i < buffer.PayloadSize(); ++i) checksum += buffer.Payload()[i];
            checksum += buffer.Type();
        });
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
