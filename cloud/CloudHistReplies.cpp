/*
 * Turns the cloud history server's reply records into status texts, blobs and plain values.
 * Readers given a pStreamR consume the caller's stream, so calls must follow the field order; the
 * status reader opens the reply itself. Usage tables come through the blob reader, whose refusals
 * they pass on.
 */
#include "cloud/CloudHistReplies.h"

#include <cstring>
#include <memory>

StatusText ReadCloudHistStatus(const Blob* reply) {
    pStreamReader status;
    uint32_t code = 0;
    char text[256] = {};
    if (!status.OpenBlob(reply) || status.Read32(&code) != 4)
        return StatusText(kRTBadFrame, "The cloud history server sent a status reply without a code");
    status.ReadString(text, sizeof text);
    return StatusText(code, "%s", text);
}

StatusText ReadCloudHistBlob(pStreamR& reply, Blob** out) {
    *out = nullptr;
    int32_t size = 0;
    if (reply.Read32(&size) != 4) return kSuccessStatus;
    // A size of 100 with 60 bytes left is refused here, before memory is taken; a size of 0 passes
    // and gives an empty blob, not null.
    if (size < 0 || static_cast<uint32_t>(size) > reply.Remaining())
        return StatusText(kRTBadFrame,
                          "The cloud history reply announces %d bytes of data but holds %u: it was cut short",
                          size, reply.Remaining());
    auto* blob = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(size)));
    if (!blob) return StatusText(kRTBadFrame, "No memory for %d bytes of cloud history", size);
    if (size > 0) reply.ReadBytes(blob->MutableData(), size);
    *out = blob;
    return kSuccessStatus;
}

StatusText ReadCloudHistUsage(pStreamR& reply, HistUsage** out) {
    Blob* block = nullptr;
    const StatusText read = ReadCloudHistBlob(reply, &block);
    if (read.code != 0) return read;
    // The block is null when the reply ended before it; the table is then built over no bytes, so
    // success still gives an object.
    std::unique_ptr<Blob> keep(block);
    // The table reads only the entries that lie wholly inside the block.
    *out = keep ? new HistUsageBlobImpl(keep->Data(), static_cast<uint32_t>(keep->Size()))
                : new HistUsageBlobImpl(nullptr, 0);
    return kSuccessStatus;
}

CloudHistNameSettings ReadCloudHistNameSettings(pStreamR& reply) {
    CloudHistNameSettings settings;
    reply.Read32(&settings.value);
    if (reply.Version() >= 103) reply.Read8(&settings.flag);
    return settings;
}

float ReadCloudHistFloat(pStreamR& reply) {
    uint32_t bits = 0;
    reply.Read32(&bits);
    // The word 0x3F800000 is 1.0 from version 102 on, but the integer 1065353216 in version 101.
    if (reply.Version() <= 101) return static_cast<float>(static_cast<int32_t>(bits));
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

CloudHistSpan ReadCloudHistSpan(pStreamR& reply) {
    CloudHistSpan span;
    reply.Read64(&span.first);
    reply.Read64(&span.second);
    return span;
}
