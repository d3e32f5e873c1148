// Modbus TCP replies from a peer: the input is a byte stream that arrives in pieces of varying size
// and is assembled frame by frame; every complete frame is read through its result. The same bytes
// are also read as a stored result record.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/ChunkFeed.h"
#include "fuzz/FuzzReach.h"
#include "tools/tools_src/RecordStream.h"
#include "transports/modbus_tcp/ModbusTcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 16;
    ModbusRecieveBuffer buffer;
    uint32_t checksum = 0;
    fuzzing::FeedInPieces(
        buffer, data, size, 1, piece,
        [&] {
            MBResultNetError failed(buffer, buffer.ErrorText());
            for (int32_t i = 0; i < failed.FrameLength(); ++i) checksum += failed.FrameData()[i];
        },
        [&] {
            MBResultComplete result(buffer);
            fuzzing::Reached();
            for (int32_t i = 0; i < result.PduLength(); ++i) checksum += result.Pdu()[i];
            for (int32_t i = 0; i < result.FrameLength(); ++i) checksum += result.FrameData()[i];
        });

    pStreamReader reader;
    if (reader.OpenBytes(data, size)) {
        std::unique_ptr<MBResult> stored(ReadMBResult(&reader));
        for (int32_t i = 0; i < stored->PduLength(); ++i) checksum += stored->Pdu()[i];
    }
    return checksum == 0xFFFFFFFFu ? 1 : 0;
}
