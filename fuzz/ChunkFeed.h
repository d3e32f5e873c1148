#pragma once
// Feeds a fuzz input into a frame reader in pieces, as a socket hands over what has arrived.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzing {

// Copies data[at..size) into `buffer` at most `piece` bytes at a time (never more than the buffer asks
// for). A piece the buffer refuses calls `refused`, a whole frame calls `complete`; the buffer starts
// over after either.
template <typename Buffer, typename Refused, typename Complete>
void FeedInPieces(Buffer& buffer, const uint8_t* data, size_t size, size_t at, size_t piece, Refused refused,
                  Complete complete) {
    while (at < size) {
        const size_t n = std::min({piece, size - at, static_cast<size_t>(buffer.BytesNeeded())});
        if (n == 0) break;
        std::memcpy(buffer.WritePointer(), data + at, n);
        at += n;
        if (!buffer.Add(static_cast<uint32_t>(n))) {
            refused();
            buffer.Reset();
            continue;
        }
        if (!buffer.IsComplete()) continue;
        complete();
        buffer.Reset();
    }
}

}  // namespace fuzzing
