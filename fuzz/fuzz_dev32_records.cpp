// Reply records from a network controller: the first byte picks the decoder, the rest is the reply
// payload. Each decoder writes into fixed fields and caller buffers, which must never overflow.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzReach.h"
#include "network_controller/esp32/Dev32BlockRecords.h"
#include "network_controller/esp32/Dev32Records.h"

// Feeds one reply payload to one of seven decoders and reports the input when that decoder takes
// it. The first byte modulo 7 makes the choice, so 9 picks case 2 and 6 falls to the default. A
// decoder returns null on success, hence the negation in each case. The decoded fields go into the
// checksum even after a refusal, and the return value depends on it, so those reads are used.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is nothing to choose by, and size - 1 would wrap around.
    if (size == 0 || size > 70000) return 0;
    const uint8_t* payload = data + 1;
    const auto length = static_cast<uint32_t>(size - 1);
    uint32_t checksum = 0;
    bool accepted = false;
    switch (data[0] % 7) {
        case 0: {
            RecordingSettings settings;
            accepted = !dev32rec::DecodeRecordingSettings(payload, length, &settings);
            checksum = settings.accountName[63] | settings.cloudHistoryName[63];
            break;
        }
        case 1: {
            std::vector<PointNamePath> points;
            uint64_t identifier = 0;
            accepted = !dev32rec::DecodeRecList(payload, length, &points, &identifier);
            for (const PointNamePath& point : points) checksum += point.part[3][47] + point.part[0][47];
            break;
        }
        case 2: {
            // A buffer of 10 bits: two bytes, guarded by a third.
            uint8_t bytes[3] = {};
            // Ten bits fill bytes[0] and reach into bytes[1]; bytes[2] starts at zero, so it turns
            // nonzero only when a write goes past the buffer.
            BitBuffer bits{bytes, 10};
            uint32_t count = 0;
            accepted = !dev32rec::DecodeAutoMan(payload, length, &bits, &count);
            checksum = count > 10 ? 1 : 0;
            checksum += bytes[2];
            break;
        }
        case 3: {
            uint8_t on = 0;
            uint64_t stamp = 0;
            accepted = !dev32rec::DecodeScanState(payload, length, &on, &stamp);
            checksum = on + static_cast<uint32_t>(stamp);
            break;
        }
        case 4: {
            ImageInfoRecord info;
            accepted = !dev32rec::DecodeImageInfo(payload, length, &info);
            checksum = info.projectName[15] | info.deviceName[15] | info.version[7];
            break;
        }
        case 5: {
            ModbusProxyFrame frame;
            accepted = !dev32rec::DecodeModbusProxy(payload, length, &frame);
            // A length equal to the array size is still in range; one above it would lead a reader
            // of the frame past data.
            checksum = frame.length > sizeof frame.data ? 1 : 0;
            break;
        }
        default: {
            MbTransactionFrame frame;
            accepted = !DecodeMbTransaction(payload, length, &frame);
            checksum = frame.length > sizeof frame.data ? 1 : 0;
            break;
        }
    }
    if (accepted) fuzzing::Reached();
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
