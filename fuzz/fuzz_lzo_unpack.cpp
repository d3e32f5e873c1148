// Packed blobs from a file or a peer: whatever the bytes, LzoUnpack either refuses them or produces
// exactly the stated length, and never writes past its block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "tools/tools_src/LzoBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (LzoUnpack(data, static_cast<uint32_t>(size), &out, &length)) {
        std::unique_ptr<uint8_t[]> owned(out);
        fuzzing::Reached();
        const uint32_t stated = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        if (length != stated) std::abort();
    } else if (out) {
        std::abort();
    }
    return 0;
}
