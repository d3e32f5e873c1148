// Replies from the cloud weather server: the first byte picks the reader (current conditions,
// forecast, text, status); the rest is the deciphered reply as the transaction client hands it over.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cloud/clients/CloudWeatherClient.h"
#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    BlobWrapper reply(data + 1, static_cast<int32_t>(size - 1));
    uint32_t checksum = 0;
    switch (data[0] % 4) {
        case 0: {
            WeatherCurrentRecord r;
            if (ReadWeatherCurrentReply(&reply, &r)) {
                fuzzing::Reached();
                checksum += static_cast<uint32_t>(r.condition);
            }
            break;
        }
        case 1: {
            WeatherForecastRecord r;
            if (ReadWeatherForecastReply(&reply, &r)) {
                fuzzing::Reached();
                checksum += static_cast<uint32_t>(r.condition[2]);
            }
            break;
        }
        case 2: {
            char text[32];
            if (ReadWeatherTextReply(&reply, text, sizeof text)) {
                fuzzing::Reached();
                checksum += static_cast<uint32_t>(std::strlen(text));
            }
            break;
        }
        default: {
            StatusText status;
            if (ReadWeatherStatusReply(&reply, &status)) {
                fuzzing::Reached();
                checksum += status.code + std::strlen(status.text);
            }
            break;
        }
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
