// A program image and a capture from arbitrary bytes: the first two bytes give the image's length,
// the image follows, the rest is the capture file. Every write must name a block of the image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"
#include "Trelvo/NVProgramFile.h"
#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t imageLength = static_cast<size_t>(data[0] | (data[1] << 8));
    if (imageLength > size - 2) imageLength = size - 2;
    std::vector<uint8_t> image(data + 2, data + 2 + imageLength);
    const uint8_t* rest = data + 2 + imageLength;
    const size_t restSize = size - 2 - imageLength;

    NVCapture capture;
    std::string error;
    if (!DecodeNVCapture(rest, static_cast<int64_t>(restSize), &capture, &error)) {
        // Not a whole capture: take the bytes as the delivered data.
        capture.length = static_cast<int32_t>(restSize < kNVCaptureDataSize ? restSize : kNVCaptureDataSize);
        std::memcpy(capture.data, rest, static_cast<size_t>(capture.length));
    }
    NVProgram program;
    if (!BuildNVWrites(image, capture, &program, &error)) return 0;
    fuzzing::Reached();
    const size_t blocks = image[77];
    if (program.writes.size() > blocks) __builtin_trap();
    for (const NVWrite& write : program.writes)
        if (write.blockIndex >= blocks) __builtin_trap();
    return 0;
}
