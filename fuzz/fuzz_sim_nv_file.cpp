// A simulated device's file of settable values from arbitrary bytes: every entry read must be one
// the bytes hold whole, with a terminated name of at most 63 characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzReach.h"
#include "runtime/sim/SimNVFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SimNVContents contents;
    std::string why;
    // A damaged file hands out the entries before the damage: they hold as whole ones do.
    const SimNVRead read = ParseSimNVFile(data, size, &contents, &why);
    if (read != SimNVRead::kLoaded && read != SimNVRead::kDamaged) return 0;
    fuzzing::Reached();
    // Each entry takes at least a length word and a value.
    if (contents.entries.size() > size / 8) __builtin_trap();
    for (const SimNVEntry& e : contents.entries)
        if (e.name.size() > 63) __builtin_trap();
    return 0;
}
