// Sending one comm channel's or one device's definition to the server while it runs. A server before
// version 101 takes the definition as one record; newer ones take it as a definition block in
// numbered chunks, unpacked. A comm transfer ends with a commit record that makes the server apply it.

#include <memory>
#include <mutex>

#include "device_access/AsyncProgressMonitor.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteChunkFields.h"
#include "network_controller/RemoteCommandIds.h"
#include "network_controller/RemoteDefinitionLimits.h"
#include "project_model/CommDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"

namespace {

// First server version that gets chunks; version 100 still gets the single record.
constexpr int32_t kChunkedSyncServerVersion = 101;
constexpr uint32_t kSingleRecordVersion = 112;
constexpr uint32_t kChunkVersion = 113;
constexpr uint32_t kSyncChunkSize = 63900;
constexpr uint32_t kSingleRecordTimeoutMs = 8000;
constexpr uint32_t kCommChunkTimeoutMs = 5000;
constexpr uint32_t kCommCommitTimeoutMs = 15000;
constexpr uint32_t kDeviceChunkTimeoutMs = 6000;
// Stands where a chunk has its index and marks the commit record. Chunks count from 1, so one
// would reach this number only in a block of more than 638,872,200 bytes.
constexpr uint32_t kCommitIndex = 9999;

// A transfer the controller did not take in the end is an error for the monitor, never done.
void FinishSync(AsyncProgressMonitor* monitor, const StatusText& result, int32_t done, int32_t total) {
    // Callers may pass no monitor; the outcome then reaches them only through the returned status.
    if (!monitor) return;
    if (result.code == kRTDone)
        monitor->Done();
    else
        monitor->Error(result.text, done, total);
}
constexpr uint32_t kDeviceBlockVersion = 107;
constexpr uint32_t kCopiedDeviceBlockVersion = 108;
constexpr char kNothingToSend[] = "There is no definition to send";

using Block = std::unique_ptr<bStreamPlus>;

Block CommBlock(CommDef* comm) {
    Block block(CreatebStreamPlus(4096));
    {
        // The inner braces end the writer's life before the block is returned, so nothing still
        // writes to it when its size is read.
        pStreamWriter writer(block.get(), kDefinitionBlockType, kDefinitionBlockVersion);
        comm->Save(&writer, true);
    }
    return block;
}

// A copy goes as the device it mirrors, under the copy's name, address and stamps, behind a marker
// that says a full device record follows.
Block DeviceBlock(DeviceDef* device) {
    Block block(CreatebStreamPlus(4096));
    const bool copy = device->IsCopy();
    {
        // The block version tells the two layouts apart: 108 starts with the marker, 107 holds the
        // device's own record directly.
        pStreamWriter writer(block.get(), kDefinitionBlockType,
                             copy ? kCopiedDeviceBlockVersion : kDeviceBlockVersion);
        if (copy) {
            {
                pStreamWChild marker(&writer, 0, 0);
                marker.WriteU32(kDeviceOrdinary);
            }
            device->SaveAsDevice(&writer);
        } else {
            device->Save(&writer);
        }
    }
    return block;
}

}  // namespace

// Sends address and definition together in one exchange, the address first. There is no retry, and
// the caller must already hold requestLock_.
StatusText ControllerRTRemote::SendSyncRecord(uint32_t command, const PointAddress& address,
                                              const std::function<void(pStreamW*)>& saveDefinition) {
    return CommandLocked(
        command, kSingleRecordVersion, kSingleRecordTimeoutMs,
        [&](pStreamW* w) {
            address.Save(w);
            saveDefinition(w);
        },
        nullptr, 0);
}

// Cuts the block into pieces of at most 63900 bytes and repeats the address in front of each. A
// block of 130000 bytes goes as three chunks of 63900, 63900 and 2200 bytes. SendChunks does the
// cutting and reports a failure to the monitor; Done is left to the caller, since a comm transfer
// still needs its commit.
StatusText ControllerRTRemote::SendSyncChunks(uint32_t command, const PointAddress& address,
                                              const Blob* block, uint32_t timeoutMs,
                                              AsyncProgressMonitor* monitor) {
    const uint32_t total = block->Size();
    return SendChunks(
        command, kChunkVersion, total, kSyncChunkSize,
        [&](pStreamW* w, uint32_t index, uint32_t from, uint32_t length) {
            address.Save(w);
            WriteChunkFields(w, total, length, index, (total + kSyncChunkSize - 1) / kSyncChunkSize,
                             block->Data() + from);
        },
        [&](const Blob* record, int32_t index, int32_t count) {
            // One attempt and no monitor: a failed chunk ends the transfer at once, without a
            // retry note.
            const StatusText sent = SendDefinitionChunk(command, record, timeoutMs, 1, nullptr, index, count);
            // Progress moves only after the chunk was accepted, unlike the whole upload, which
            // reports a chunk before sending it.
            if (sent.code == kRTDone && monitor) monitor->Progress(index, count);
            return sent;
        },
        monitor);
}

StatusText ControllerRTRemote::CommSyncDef(PointAddress address, CommDef* comm,
                                           AsyncProgressMonitor* monitor) {
    // Held for the whole transfer, so no other request that takes this lock can come between the
    // chunks and the commit. The lock is recursive, so the same thread may take it again further
    // down.
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    if (!comm) return StatusText(kRTNotFound, kNothingToSend);
    // Must come before the version test, because Connect is what stores the server version.
    if (StatusText connected = EnsureConnected(); connected.code != kRTDone) return connected;
    if (ServerVersion() < kChunkedSyncServerVersion) {
        if (monitor) monitor->Progress(1, 1);
        const StatusText sent =
            SendSyncRecord(kRcCommSyncDef, address, [&](pStreamW* w) { comm->Save(w, true); });
        FinishSync(monitor, sent, 1, 1);
        return sent;
    }
    const Block block = CommBlock(comm);
    const StatusText sent =
        SendSyncChunks(kRcCommSyncDef, address, block.get(), kCommChunkTimeoutMs, monitor);
    // No FinishSync here: SendChunks has already given the monitor this error, and a second call
    // would report it twice.
    if (sent.code != kRTDone) return sent;
    const uint32_t total = block->Size();
    const uint32_t count = (total + kSyncChunkSize - 1) / kSyncChunkSize;
    if (monitor) monitor->Progress(static_cast<int32_t>(count), static_cast<int32_t>(count));
    // The commit repeats the total and chunk count of the transfer, with length 0 and the commit
    // index and no data after them. It gets 15 seconds where a chunk gets 5. Only its result
    // decides between Done and Error on the monitor.
    const StatusText committed = CommandLocked(
        kRcCommSyncDef, kChunkVersion, kCommCommitTimeoutMs,
        [&](pStreamW* w) {
            address.Save(w);
            w->WriteU32(total);
            w->WriteU32(0);
            w->WriteU32(kCommitIndex);
            w->WriteU32(count);
        },
        nullptr, 0);
    FinishSync(monitor, committed, static_cast<int32_t>(count), static_cast<int32_t>(count));
    return committed;
}

// Works like CommSyncDef but without monitor and commit: the result is that of the first failed
// chunk or, if none fails, success after the last one.
StatusText ControllerRTRemote::DevSyncDef(PointAddress address, DeviceDef* device) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    if (!device) return StatusText(kRTNotFound, kNothingToSend);
    if (StatusText connected = EnsureConnected(); connected.code != kRTDone) return connected;
    // SaveAsDevice is used for copies and ordinary devices alike here; the marker in front of a
    // copy exists only in the chunked form.
    if (ServerVersion() < kChunkedSyncServerVersion)
        return SendSyncRecord(kRcDevSyncDef, address, [&](pStreamW* w) { device->SaveAsDevice(w); });
    const Block block = DeviceBlock(device);
    return SendSyncChunks(kRcDevSyncDef, address, block.get(), kDeviceChunkTimeoutMs, nullptr);
}
