/*
 * Packs a Modbus PDU with its time-out, flag and address into one tagged record, and unpacks the
 * reply, which has the same layout. Encoding cuts an overlong PDU, while decoding refuses one and
 * writes to the caller's frame only once every check has passed.
 */
#include "network_controller/esp32/Dev32Records.h"

#include <cstring>
#include <memory>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

std::vector<uint8_t> EncodeMbTransaction(uint32_t timeoutMs, uint8_t flag, const MbTransactionFrame& frame) {
    const uint32_t length = frame.length <= sizeof frame.data ? frame.length : sizeof frame.data;
    // 13 is the fixed body, 4 + 1 + 4 + 4 bytes, and 12 is left for the record's own framing: an
    // 8-byte PDU takes 33 bytes. The buffer does not grow, so a new field must be added here too.
    std::vector<uint8_t> bytes(12 + 13 + length);
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), static_cast<uint32_t>(bytes.size())));
    {
        pStreamWriter writer(stream.get(), kMbTransactionRecordType, kMbTransactionRecordVersion);
        writer.WriteU32(timeoutMs);
        writer.WriteU8(flag);
        writer.WriteU32(frame.address);
        writer.WriteU32(length);
        writer.WriteBytes(frame.data, static_cast<int32_t>(length));
    }
    return bytes;
}

const char* DecodeMbTransaction(const uint8_t* payload, uint32_t length, MbTransactionFrame* frame) {
    pStreamReader record;
    if (!record.OpenBytes(payload, length)) return "reply is no whole record";
    const char* err = nullptr;
    if (!CheckpStreamRecord(&record, kMbTransactionRecordType, kMbTransactionRecordVersion, &err)) return err;
    uint32_t timeoutMs = 0;
    uint8_t flag = 0;
    uint32_t address = 0;
    uint32_t pduLength = 0;
    if (!record.Read32(&timeoutMs) || !record.Read8(&flag) || !record.Read32(&address) ||
        !record.Read32(&pduLength))
        return "reply record too short";
    // Both limits must hold before the copy: 256 bytes still fit the frame, 257 are refused.
    if (pduLength > sizeof frame->data) return "reply PDU longer than 256 bytes";
    if (pduLength > record.Remaining()) return "reply PDU longer than its record";
    record.ReadBytes(frame->data, static_cast<int32_t>(pduLength));
    frame->address = address;
    frame->length = pduLength;
    return nullptr;
}
