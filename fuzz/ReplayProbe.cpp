// A target that misbehaves on purpose, to check what the replay driver reports. The first byte picks a
// read past the input ('A'), a trap ('T'), a signed overflow ('U'), a reach of the parser ('R'), or nothing.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0]) {
        case 'A':
            return data[size];
        case 'T':
            __builtin_trap();
        case 'U': {
            volatile int most = INT_MAX;
            return most + static_cast<int>(size);
        }
        case 'R':
            fuzzing::Reached();
            return 0;
        default:
            return 0;
    }
}
