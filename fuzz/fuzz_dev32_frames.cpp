// Dev32 frames from a device: the first byte picks the password (none, a short one, a long one),
// the rest is the datagram. One frame object opens every input in turn, as a receive thread does,
// so a grown buffer and stale header words are exercised as well.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "esp_devices/Dev32CmdFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    static Dev32CmdFrame frame;
    static const char* const kPasswords[] = {nullptr, "pw", "a password longer than sixteen"};
    const char* err = nullptr;
    uint32_t checksum = 0;
    if (frame.Open(data + 1, static_cast<uint32_t>(size - 1), kPasswords[data[0] % 3], &err)) {
        for (uint32_t i = 0; i < frame.PayloadLength(); ++i) checksum += frame.Payload()[i];
        checksum += frame.Command();
    } else {
        checksum += static_cast<uint32_t>(std::strlen(err));
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
