// Reading the controller definition back from the server: numbered chunks of the packed definition
// block, asked for one after the other. Every figure the server sends is checked before it is used:
// the buffer is sized by a bounded total, each chunk must fit in it and in the reply, and the chunk
// index must advance, so a confused server ends the transfer instead of looping or writing out of
// bounds.

#include <cstring>
#include <memory>

#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteDefinitionLimits.h"
#include "project_model/ControllerDef.h"
#include "tools/tools_src/LzoBlob.h"

namespace {

constexpr char kZipError[] = "error zipping file";
constexpr char kTooLarge[] = "error controller def. to large";
constexpr char kBadChunk[] = "The controller sent a definition chunk that does not fit its announced size";
constexpr char kNoAdvance[] = "The controller repeated a definition chunk; the read-back was stopped";
constexpr char kBadBlock[] = "The controller's definition could not be read";

struct ChunkHeader {
    uint32_t count = 0, index = 0, length = 0, total = 0;
};

}  // namespace

StatusText ControllerRTRemote::GetDef(ControllerDef** def) {
    *def = nullptr;
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    std::unique_ptr<uint8_t[]> packed;
    uint32_t packedTotal = 0, received = 0, count = 0;
    uint32_t next = 0;
    StatusText result;
    do {
        ChunkHeader h;
        StatusText refusal;
        bool got = false;
        result = CommandLocked(
            kRcGetDef, kRcVersion, 3000, [&](pStreamW* w) { w->WriteU32(next); },
            [&](pStreamR* r) {
                if (!r->Read32(&h.count) || !r->Read32(&h.index) || !r->Read32(&h.length) ||
                    !r->Read32(&h.total)) {
                    refusal = StatusText(kRTNotFound, kBadChunk);
                    return;
                }
                if (next != 0 && h.index + 1 <= next) {
                    refusal = StatusText(kRTNotFound, kNoAdvance);
                    return;
                }
                if (h.index == 0 && !packed) {
                    if (h.total == 0 || h.total > kMaxPackedDefinition) {
                        refusal = StatusText(kRTNotFound, h.total ? kTooLarge : kBadChunk);
                        return;
                    }
                    packed = std::make_unique<uint8_t[]>(h.total);
                    packedTotal = h.total;
                    count = h.count;
                }
                if (!packed || h.total != packedTotal || h.count != count || h.length > r->Remaining() ||
                    h.length > packedTotal - received) {
                    refusal = StatusText(kRTNotFound, kBadChunk);
                    return;
                }
                r->ReadBytes(packed.get() + received, static_cast<int32_t>(h.length));
                received += h.length;
                got = true;
            },
            0);
        if (result.code != kRTDone) return result;
        if (refusal.code) return refusal;
        if (!got) return StatusText(kRTNotFound, kBadChunk);
        next = h.index + 1;
    } while (next < count);
    if (received != packedTotal) return StatusText(kRTNotFound, kBadChunk);

    uint32_t stated = 0;
    if (packedTotal >= 4) std::memcpy(&stated, packed.get(), 4);
    if (stated > kMaxUnpackedDefinition) return StatusText(kRTNotFound, kTooLarge);
    uint8_t* unpacked = nullptr;
    uint32_t unpackedLength = 0;
    if (!LzoUnpack(packed.get(), packedTotal, &unpacked, &unpackedLength))
        return StatusText(kRTNotFound, kZipError);
    std::unique_ptr<uint8_t[]> block(unpacked);
    pStreamReader reader;
    if (!reader.OpenBytes(block.get(), unpackedLength) || reader.Type() != kDefinitionBlockType)
        return StatusText(kRTNotFound, kBadBlock);
    *def = CreateControllerDefFromStream(&reader);
    return result;
}
