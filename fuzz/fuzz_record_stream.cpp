// Walks every record of arbitrary bytes the way record readers do: type and version checks,
// fixed-width fields, strings, blobs, name lists and nested records, opened in place and read from a stream.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzReach.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/vlString.h"

namespace {

// Lets the input steer its own decoding: a selector byte picks the next kind of read, and a nested
// record is walked by recursion. The entry point first reads the bytes as a flat name list, then
// sends them through Walk twice, once from a reader opened in place and once from a reader filled
// by a stream. A read may fail or come up short, but its result must still be well formed, and a
// broken rule traps.
void Walk(pStreamR* record, int depth) {
    const char* err = nullptr;
    CheckpStreamRecord(record, record->Type(), 100, &err);
    // Bounds the recursion, and with it the stack: records at depths 0 to 64 are walked, one at
    // depth 65 only has its type and version checked.
    if (depth > 64) return;
    while (record->Remaining() > 0) {
        const uint32_t before = record->Position();
        uint8_t selector = 0;
        if (!record->Read8(&selector)) break;
        // A selector of 10 gives 10 % 8 = 2 and reads a blob; 7 and 15 both give 7 and read 16
        // bits.
        switch (selector % 8) {
            case 0: {
                pStreamR child(record);
                if (!child.IsEmpty()) Walk(&child, depth + 1);
                break;
            }
            case 1: {
                char text[16];
                record->ReadString(text, sizeof text);
                // The buffer starts uninitialised, so even a failed ReadString must terminate it,
                // with at most 15 characters before the 0.
                if (std::strlen(text) >= sizeof text) __builtin_trap();
                break;
            }
            case 2: {
                RefHolder<Blob> blob;
                record->ReadBlob(&blob);
                // A failed read must still leave a blob in the holder, if need be an empty one.
                if (!blob || blob->Size() < 0) __builtin_trap();
                break;
            }
            case 3: {
                uint64_t v;
                record->Read64(&v);
                break;
            }
            case 4: {
                vlString text(record);
                // Size counts the terminator: "abc" has length 3 and Size 4. A 0 byte kept inside
                // the text would break the equality too.
                if (static_cast<int32_t>(std::strlen(text.Text())) + 1 != text.Size()) __builtin_trap();
                break;
            }
            case 5: {
                uint32_t v;
                record->Read32(&v);
                break;
            }
            case 6: {
                std::unique_ptr<NameList> names(CreateNameListFrompStream(record));
                for (int32_t i = 0; i < names->Count(); ++i) {
                    if (!names->Name(i)) __builtin_trap();
                    (void)std::strlen(names->Name(i));
                }
                break;
            }
            default: {
                uint16_t v;
                record->Read16(&v);
                break;
            }
        }
        // Catches a read that moves the position backwards, which could make this loop run for
        // ever.
        if (record->Position() < before) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a flat name-list block received from elsewhere.
    std::unique_ptr<NameList> flat(
        CreateNameListOverFlat(data, static_cast<uint32_t>(size), RefHolder<Blob>()));
    for (int32_t i = 0; i < flat->Count(); ++i) (void)std::strlen(flat->Name(i));

    pStreamReader inPlace;
    if (inPlace.OpenBytes(data, size)) {
        fuzzing::Reached();
        Walk(&inPlace, 0);
    }

    // The same bytes through a stream, as files are read.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    // With no input, data may be null, which memcpy must not be given even for a length of 0.
    if (size) std::memcpy(copy.get(), data, size);
    std::unique_ptr<bStream> stream(CreatebStreamMem(copy.get(), static_cast<uint32_t>(size)));
    pStreamReader fromStream;
    if (fromStream.ReadRecord(stream.get())) Walk(&fromStream, 0);
    return 0;
}
