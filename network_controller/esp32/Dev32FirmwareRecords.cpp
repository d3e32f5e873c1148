/*
 * Builds the payload of a co-processor page write as one versioned record.
 */
#include "network_controller/esp32/Dev32FirmwareRecords.h"

#include "network_controller/esp32/Dev32RecordCodec.h"

namespace dev32rec {

std::vector<uint8_t> EncodePICPage(uint32_t page, const uint8_t* data, uint32_t length) {
    return EncodeRecord(kPICPage, kPICPageVersion, [&](pStreamW& w) {
        w.WriteU32(page);
        w.WriteI32(static_cast<int32_t>(length));
        // At length 0 the record ends after its count, and data may be null.
        if (length) w.WriteBytes(data, static_cast<int32_t>(length));
    });
}

}  // namespace dev32rec
