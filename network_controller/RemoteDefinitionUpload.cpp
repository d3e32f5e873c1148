// Sending the whole controller definition to the server: the definition block is packed and goes in
// numbered chunks of 3072 bytes, each one exchange. Chunks before the last are tried up to three
// times with a pause between; the last one gets a longer time-out instead, since the server applies
// the definition before it answers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "device_access/AsyncProgressMonitor.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteChunkFields.h"
#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteDefinitionLimits.h"
#include "program_image/HwType.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "tools/tools_src/LzoBlob.h"

namespace {

constexpr char kTooManyBlocks[] = "error controller program has to many blocks";
constexpr char kUploadTooLarge[] = "error controller def. to large";
constexpr char kUploadZipError[] = "error zipping file";
constexpr char kNoDefinition[] = "There is no controller definition to send";
constexpr uint32_t kUploadVersion = 114;
constexpr uint32_t kUploadVersionWithDev32 = 115;
// Also the size of the suffix table in SendDefinitionChunk, so changing it means changing that
// table.
constexpr int kChunkAttempts = 3;
constexpr uint32_t kChunkTimeoutMs = 12000;
// The last chunk's time-out grows with the number of chunks but never falls below the minimum: 2
// chunks give 4000 ms, raised to 6000, and 10 chunks give 20000 ms.
constexpr uint32_t kLastChunkMsPerChunk = 2000;
constexpr uint32_t kLastChunkMinMs = 6000;

bool IsDev32OrCopy(DeviceDef* device) {
    return device->IsCopy() || IsDev32(device->GetHwType());
}

// Looks through the devices of all comm channels, skipping null entries, and stops at the first
// hit. One such device is enough to raise the record version of the whole upload to 115.
bool HoldsDev32OrCopyDevice(ControllerDef* def) {
    for (int32_t c = 0; c < def->CommCount(); ++c) {
        CommDef* comm = def->CommAt(c);
        for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d)
            if (DeviceDef* device = comm->DeviceAt(d); device && IsDev32OrCopy(device)) return true;
    }
    return false;
}

// Counts only the first device of the first comm channel; without a channel or device the count is
// 0 and the block limit cannot refuse the upload.
int32_t FirstDeviceBlocks(ControllerDef* def) {
    CommDef* comm = def->FirstComm();
    DeviceDef* device = comm && comm->DeviceCount() > 0 ? comm->DeviceAt(0) : nullptr;
    return device ? device->CountBlocks(63) : 0;
}

StatusText Refuse(AsyncProgressMonitor* monitor, const char* text) {
    if (monitor) monitor->Error(text, 0, 0);
    // The text is passed as an argument and not as the format, so a percent sign in it would do no
    // harm.
    return StatusText(kRTNotFound, "%s", text);
}

uint32_t DrawUploadId() {
    std::random_device seed;
    return std::uniform_int_distribution<uint32_t>(0, 32767)(seed);
}

}  // namespace

StatusText ControllerRTRemote::SetDef(ControllerDef* def, AsyncProgressMonitor* progress) {
    return UploadDef(def, kRcSetDef, progress);
}

StatusText ControllerRTRemote::SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) {
    return UploadDef(def, kRcSyncDef, progress);
}

// Shared path of SetDef and SyncDef, which differ only in the command number. The checks and the
// packing come before the first exchange, so a definition refused here has sent no chunk. Each
// refusal reaches both the monitor and the caller.
StatusText ControllerRTRemote::UploadDef(ControllerDef* def, uint32_t command,
                                         AsyncProgressMonitor* monitor) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    if (!def) return Refuse(monitor, kNoDefinition);
    const uint32_t version = HoldsDev32OrCopyDevice(def) ? kUploadVersionWithDev32 : kUploadVersion;
    // 511 blocks still pass, 512 are refused.
    if (FirstDeviceBlocks(def) > kMaxProgramBlocks) return Refuse(monitor, kTooManyBlocks);

    std::unique_ptr<bStreamPlus> block(CreatebStreamPlus(4096));
    {
        pStreamWriter writer(block.get(), kDefinitionBlockType, kDefinitionBlockVersion);
        def->Save(&writer, true);
    }
    // Checked before the size is narrowed to 32 bits. GetDef holds the read-back to the same two
    // limits, unpacked and packed, so they must be changed together.
    if (block->Size() > kMaxUnpackedDefinition) return Refuse(monitor, kUploadTooLarge);
    const uint32_t blockLength = static_cast<uint32_t>(block->Size());
    // Packing can make data longer, so the buffer has the packer's upper bound and not the block's
    // length; total then says how much of it is used.
    std::vector<uint8_t> packed(LzoPackedBound(blockLength));
    uint32_t total = 0;
    if (!LzoPack(block->Data(), blockLength, packed.data(), &total)) return Refuse(monitor, kUploadZipError);
    if (total > kMaxPackedDefinition) return Refuse(monitor, kUploadTooLarge);

    // Rounds up: 10000 packed bytes give 4 chunks, the last with 784 bytes. SendChunks works out
    // the same number, and both must agree for the last chunk to be recognised.
    const uint32_t count = (total + kDefinitionChunkSize - 1) / kDefinitionChunkSize;
    // Drawn once per upload, from 0 to 32767, and written after the data of each chunk, so all
    // chunks of one upload carry the same number.
    const uint32_t uploadId = DrawUploadId();
    const StatusText sent = SendChunks(
        command, version, total, kDefinitionChunkSize,
        [&](pStreamW* w, uint32_t index, uint32_t from, uint32_t length) {
            WriteChunkFields(w, total, length, index, count, packed.data() + from);
            w->WriteU32(uploadId);
        },
        [&](const Blob* record, int32_t index, int32_t shownCount) {
            if (monitor) monitor->Progress(index, shownCount);
            // Chunk numbers start at 1, so the last one equals the count.
            const bool last = static_cast<uint32_t>(index) == count;
            const uint32_t timeoutMs =
                last ? std::max(count * kLastChunkMsPerChunk, kLastChunkMinMs) : kChunkTimeoutMs;
            return SendDefinitionChunk(command, record, timeoutMs, last ? 1 : kChunkAttempts, monitor, index,
                                       shownCount);
        },
        monitor);
    // SendChunks has already reported the failure to the monitor.
    if (sent.code != kRTDone) return sent;
    if (monitor) monitor->Done();
    return RTDone();
}

// Common loop of the whole upload and the comm and device transfers: write fills one record, send
// delivers it, and the first failure stops the loop. A total of 0 gives no chunks and counts as
// success. Done is never reported here, because the caller may have more to send.
StatusText ControllerRTRemote::SendChunks(uint32_t command, uint32_t version, uint32_t total,
                                          uint32_t chunkSize, const ChunkWriter& write,
                                          const ChunkSender& send, AsyncProgressMonitor* monitor) {
    const uint32_t count = (total + chunkSize - 1) / chunkSize;
    const int32_t shownCount = static_cast<int32_t>(count);
    if (monitor) monitor->Progress(0, shownCount);
    std::unique_ptr<bStreamPlus> record(CreatebStreamPlus(4096));
    for (uint32_t index = 1; index <= count; ++index) {
        const uint32_t from = (index - 1) * chunkSize;
        // One record buffer serves all chunks; without clearing it, each chunk would also carry
        // the earlier ones.
        record->Clear();
        {
            pStreamWriter writer(record.get(), command, version);
            // The shorter of a full chunk and what is left, so the last chunk does not read past
            // the end of the data.
            write(&writer, index, from, std::min(chunkSize, total - from));
        }
        const int32_t shownIndex = static_cast<int32_t>(index);
        const StatusText sent = send(record.get(), shownIndex, shownCount);
        if (sent.code != kRTDone) {
            if (monitor) monitor->Error(sent.text, shownIndex, shownCount);
            return sent;
        }
    }
    return RTDone();
}

// Sends one finished record up to the given number of times and returns the first success or the
// last failure. The same record is sent again unchanged, so a retry has the same index and upload
// id.
StatusText ControllerRTRemote::SendDefinitionChunk(uint32_t command, const Blob* record, uint32_t timeoutMs,
                                                   int attempts, AsyncProgressMonitor* monitor, int32_t index,
                                                   int32_t count) {
    static const char* const kSuffixes[kChunkAttempts] = {".", "", "."};
    StatusText result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::unique_ptr<RemoteReply> reply;
        result = Transaction(command, record, &reply, timeoutMs, 0);
        // With a single attempt the failure goes back at once, since a note about retrying would
        // be false.
        if (result.code == kRTDone || attempts == 1) return result;
        // The note has 56 characters; a long failure text is cut so that "Retrying" still shows.
        char note[56] = {};
        // 45 characters of text, 9 for the space and the word, 1 for the dot and the closing zero
        // make exactly 56.
        std::snprintf(note, sizeof note, "%.45s Retrying%s", result.text,
                      kSuffixes[attempt % kChunkAttempts]);
        if (monitor) monitor->Note(note, index, count);
        // No pause after the last attempt, as nothing follows it.
        if (attempt + 1 < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(ChunkRetryPauseMs()));
    }
    return result;
}
