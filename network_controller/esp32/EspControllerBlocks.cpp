// The operations on the controller's function blocks and on the scan of its devices: values,
// auto/manual, scan on and off, the device's status against its definition, and the program.
// A block named by number is asked for by its index in the controller's table.

#include <algorithm>

#include "network_controller/esp32/ControllerRTESP.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr char kNotInSync[] = "Esp32 Device not insycn";
// The flag buffer of DevGetBlukAutoManV holds this many.
constexpr uint32_t kAutoManFlags = 2048;
// A stamp of all ones: the controller did not say which definition it scans with.
constexpr uint64_t kUnknownStamp = ~0ull;
// SetScanMode takes every other mode as scan on.
constexpr int32_t kScanOff = 2;

// A name wins over a number: the index is used only when the name is blank and the number is not
// negative. A point with neither is still asked for by its path.
bool ByNumber(const PointAddress& point) {
    return IsBlankText(point.blockName) && point.blockNumber >= 0;
}

}  // namespace

StatusText ControllerRTESP::DevGetV(PointAddress point, float* value) {
    EnsureTransport();
    // The lock is taken after EnsureTransport throughout these operations. It is recursive, so a
    // thread that already holds it can enter another of them.
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    const PointNamePath path = DevicePath(point);
    if (ByNumber(point))
        return Run([&](const char** err) {
            return interface_->GetValueIx(path, static_cast<uint32_t>(point.blockNumber), value, err);
        });
    return Run([&](const char** err) { return interface_->GetValue(path, value, err); });
}

StatusText ControllerRTESP::DevSetV(PointAddress point, float value) {
    EnsureTransport();
    const PointNamePath path = DevicePath(point);
    // The same test as in DevGetV, so one point address reads and writes the same block.
    if (ByNumber(point))
        return Run([&](const char** err) {
            return interface_->SetValueIx(path, static_cast<uint32_t>(point.blockNumber), value, err);
        });
    return Run([&](const char** err) { return interface_->SetValue(path, value, err); });
}

StatusText ControllerRTESP::DevGetVs(const std::vector<PointAddress>* points, float* values) {
    // A missing or empty list counts as done, without reaching for the transport.
    if (!points || points->empty()) return RTDone();
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    std::vector<PointNamePath> paths;
    paths.reserve(points->size());
    // The paths keep the order of the points, since nothing else tells the caller which value
    // belongs to which point.
    for (const PointAddress& point : *points) paths.push_back(DevicePath(point));
    return Run([&](const char** err) { return interface_->GetVs(paths, values, err); });
}

// *count goes in as the room in `values` and comes out as the number read. Room for 10 with 4
// block numbers asks for 4; a negative room counts as 0.
StatusText ControllerRTESP::DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers,
                                        int32_t* count, float* values) {
    // No more values than the caller has room for or asked for.
    const size_t room = std::min<size_t>(static_cast<size_t>(std::max(*count, 0)), blockNumbers.size());
    *count = 0;
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    std::vector<uint32_t> indexes;
    for (size_t i = 0; i < room; ++i) {
        // One negative number refuses the whole request, because the cast below would turn -1 into
        // index 4294967295. Numbers beyond the room are not looked at.
        if (blockNumbers[i] < 0)
            return StatusText(kRTNotFound, "Block number %d is not a block of the device: nothing was sent",
                              blockNumbers[i]);
        indexes.push_back(static_cast<uint32_t>(blockNumbers[i]));
    }
    if (indexes.empty()) return RTDone();
    const StatusText read = Run([&](const char** err) {
        return interface_->GetNValuesIxs(DevicePath(device), indexes, values, err);
    });
    // *count leaves 0 only after a successful read, so on a failure the caller must not use the
    // values.
    if (read.code == kRTDone) *count = static_cast<int32_t>(indexes.size());
    return read;
}

StatusText ControllerRTESP::DevSetBlkAutoManV(PointAddress point, uint8_t value) {
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    return Run([&](const char** err) { return interface_->SetAutoMan(DevicePath(point), value, err); });
}

// *count goes in as the size of `flags` and comes out as the number filled, at most 2048. After a
// failure it is 0 and `flags` is untouched.
StatusText ControllerRTESP::DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) {
    const uint32_t room = std::min<uint32_t>(static_cast<uint32_t>(std::max(*count, 0)), kAutoManFlags);
    *count = 0;
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    // One bit for each flag: 2048 flags take 256 bytes.
    uint8_t bytes[kAutoManFlags / 8] = {};
    BitBuffer bits{bytes, kAutoManFlags};
    uint32_t had = 0;
    const StatusText read =
        Run([&](const char** err) { return interface_->GetAutoMan(DevicePath(device), &bits, &had, err); });
    if (read.code != kRTDone) return read;
    // The controller may have more flags than the caller has room for: 100 flags with room for 64
    // fill 64.
    const uint32_t n = std::min(had, room);
    // Bits count from the lowest up, so flag 10 is bit 2 of byte 1. Each becomes a byte of 0 or 1.
    for (uint32_t i = 0; i < n; ++i) flags[i] = (bytes[i / 8] >> (i % 8)) & 1;
    *count = static_cast<int32_t>(n);
    return RTDone();
}

StatusText ControllerRTESP::SetScanMode(PointAddress device, int32_t mode, uint64_t, uint64_t) {
    EnsureTransport();
    const uint8_t on = mode != kScanOff ? 1 : 0;
    return Run([&](const char** err) { return interface_->DevSetScan(DevicePath(device), on, err); });
}

// Reports scanning only when the definition in use fits the caller's. A child device is judged by
// the stamp that comes with the scan answer, the controller itself by the program id of its image.
// A mismatch on a child is still a success with *scanning at 0, while on the controller it is
// answered with kRTNotInSync.
StatusText ControllerRTESP::DevGetStatus(PointAddress device, uint8_t* scanning) {
    *scanning = 0;
    EnsureTransport();
    std::lock_guard<std::recursive_mutex> guard(BaseLock());
    // Starting as unknown means that an answer without a stamp skips the comparison below and
    // keeps the reported scan state.
    uint64_t stamp = kUnknownStamp;
    const StatusText scan = Run(
        [&](const char** err) { return interface_->DevIsScanOn(DevicePath(device), scanning, &stamp, err); });
    if (scan.code != kRTDone) return scan;
    if (IsChildTarget(device)) {
        // The controller scans the device with another definition than the caller's.
        if (stamp != kUnknownStamp && stamp != static_cast<uint64_t>(device.stamps[1])) *scanning = 0;
        return RTDone();
    }
    ImageInfoRecord image;
    const StatusText imageRead = ReadRecord(&Dev32IntfImpl::GetImageInfo, &image);
    if (imageRead.code != kRTDone) {
        *scanning = 0;
        return imageRead;
    }
    if (image.programId == static_cast<uint64_t>(device.stamps[4])) return RTDone();
    *scanning = 0;
    return StatusText(kRTNotInSync, kNotInSync);
}

StatusText ControllerRTESP::ClearProg() {
    EnsureTransport();
    return Run([&](const char** err) { return interface_->ClearProg(err); });
}
