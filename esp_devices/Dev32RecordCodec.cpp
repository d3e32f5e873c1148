/*
 * Turns a body callback into the bytes of one tagged record, and opens received bytes as such a
 * record for a reading callback.
 */
#include "esp_devices/Dev32RecordCodec.h"

#include <memory>

#include "tools/tools_src/ByteStream.h"

namespace dev32rec {

std::vector<uint8_t> EncodeRecord(uint32_t type, uint32_t version, uint32_t bodyCapacity,
                                  const std::function<void(pStreamW&)>& body) {
    // 12 bytes of header come before the body.
    std::vector<uint8_t> bytes(12 + bodyCapacity);
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
    {
        // The inner block ends the writer's life before the length is read back.
        pStreamWriter writer(stream.get(), type, version);
        body(writer);
    }
    uint32_t bodyLength = 0;
    std::memcpy(&bodyLength, bytes.data() + 8, 4);
    // Cuts the unused capacity: a body of 20 bytes leaves 32.
    bytes.resize(12 + bodyLength);
    return bytes;
}

const char* DecodeRecord(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t version,
                         const std::function<void(pStreamReader&)>& body) {
    pStreamReader record;
    if (!record.OpenBytes(payload, length)) return "reply is no whole record";
    const char* err = nullptr;
    // The type and version are checked first, so the callback never sees a refused record.
    if (!CheckpStreamRecord(&record, type, version, &err)) return err;
    body(record);
    return nullptr;
}

}  // namespace dev32rec
