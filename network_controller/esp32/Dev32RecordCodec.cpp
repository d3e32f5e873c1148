/*
 * Wraps a record body in its type and version for sending, and opens received bytes, checking both
 * before the body is read.
 */
#include "network_controller/esp32/Dev32RecordCodec.h"

#include <memory>

#include "tools/tools_src/ByteStream.h"

namespace dev32rec {

std::vector<uint8_t> EncodeRecord(uint32_t type, uint32_t version,
                                  const std::function<void(pStreamW&)>& body) {
    std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(256));
    {
        // The inner block destroys the writer before the stream is copied below, so anything its
        // destructor still writes is included.
        pStreamWriter writer(stream.get(), type, version);
        body(writer);
    }
    return std::vector<uint8_t>(stream->Data(), stream->Data() + stream->Size());
}

const char* OpenRecord(pStreamReader* record, const uint8_t* payload, uint32_t length, uint32_t type,
                       uint32_t version) {
    if (!record->OpenBytes(payload, length)) return "reply is no whole record";
    const char* err = nullptr;
    if (!CheckpStreamRecord(record, type, version, &err)) return err;
    return nullptr;
}

}  // namespace dev32rec
