/*
 * Fills, compares, prints and stores addresses whose level says how many parts count, from the
 * controller down to the block. Equals looks only at the parts within the level, and the list
 * functions rely on this: lowering entries to device level groups them by device, and reading
 * raises them to block level again. Save and Load must keep the same field order.
 */
#include "project_model/PointAddress.h"

#include <cstring>

#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kPointAddressRecord = 3004;
constexpr uint32_t kPointAddressVersion = 102;
constexpr uint32_t kPointListRecord = 3022;
constexpr uint32_t kPointListVersion = 100;

// Copies at most 47 characters into a 48-byte name field.
void CopyName(char (&field)[48], const char* text) {
    CopyField(field, text);
}

}  // namespace

void PointAddress::Clear() {
    level = kLevelNone;
    blockNumber = -1;
    deviceAddress = -1;
    // Save writes all 48 bytes of each name, not just its text, so the fields are zeroed whole.
    std::memset(blockName, 0, sizeof blockName);
    std::memset(commName, 0, sizeof commName);
    std::memset(controllerName, 0, sizeof controllerName);
    std::memset(stamps, 0, sizeof stamps);
}

// The level ends at the last part given, and a device address of 0 counts as missing. ("A",
// "COM1", 0, "T") therefore gives level 2 with device -1 and an empty block name, while address 5
// gives level 4.
void PointAddress::Init(const char* controller, const char* comm, int32_t address, const char* block) {
    Clear();
    level = kLevelController;
    CopyName(controllerName, controller);
    if (!comm) return;
    level = kLevelComm;
    CopyName(commName, comm);
    if (address == 0) return;
    level = kLevelDevice;
    deviceAddress = address;
    if (!block) return;
    level = kLevelBlock;
    CopyName(blockName, block);
    blockNumber = -1;
}

char* PointAddress::FormatPath(int32_t toLevel) {
    // A level beyond the block leaves the text of the previous call in place.
    if (toLevel > kLevelBlock) return path;
    path[0] = 0;
    if (toLevel <= kLevelNone) return path;
    // Each call measures the text so far and passes on only the room that remains. The parts
    // follow the level asked for, not the address's own: A, COM1, 5, T down to the block gives
    // "A.COM1.DevAddr(5).Blk(T)".
    auto append = [this](const char* format, auto value) {
        size_t used = std::strlen(path);
        FormatText(path + used, sizeof path - used, format, value);
    };
    append("%s", controllerName);
    if (toLevel >= kLevelComm) append(".%s", commName);
    if (toLevel >= kLevelDevice) append(".DevAddr(%d)", deviceAddress);
    if (toLevel >= kLevelBlock) {
        if (blockNumber > 0)
            append(".Blk(%d)", blockNumber);
        else
            append(".Blk(%s)", blockName);
    }
    return path;
}

bool NameMatchesAddress(const char* definitionName, const char* addressName, bool cutToo) {
    if (!definitionName || !addressName) return false;
    if (std::strcmp(definitionName, addressName) == 0) return true;
    // Only an address name that fills all 47 characters may be a cut one. Without the length test,
    // "Pump" would match the definition "Pump2".
    return cutToo && std::strlen(addressName) == kAddressNameLength &&
           std::strncmp(definitionName, addressName, kAddressNameLength) == 0;
}

bool AddressNamesClash(const char* a, const char* b) {
    return std::strncmp(a ? a : "", b ? b : "", kAddressNameLength) == 0;
}

// Stamps, path and block number take no part. Two addresses of level 0 are equal whatever their
// fields hold, and a level outside 0 to 4 equals nothing, not even itself.
bool PointAddress::Equals(const PointAddress& other) const {
    if (level != other.level) return false;
    if (level == kLevelNone) return true;
    if (level < kLevelController || level > kLevelBlock) return false;
    if (std::strcmp(controllerName, other.controllerName) != 0) return false;
    if (level >= kLevelComm && std::strcmp(commName, other.commName) != 0) return false;
    if (level >= kLevelDevice && deviceAddress != other.deviceAddress) return false;
    if (level >= kLevelBlock && std::strcmp(blockName, other.blockName) != 0) return false;
    return true;
}

void PointAddress::Save(pStreamW* parent) const {
    pStreamWChild w(parent, kPointAddressRecord, kPointAddressVersion);
    w.WriteI32(level);
    w.WriteBytes(blockName, 48);
    w.WriteI32(blockNumber);
    w.WriteI32(deviceAddress);
    w.WriteBytes(commName, 48);
    w.WriteBytes(controllerName, 48);
    w.WriteI64(stamps[0]);
    w.WriteI64(stamps[1]);
    w.WriteI64(stamps[2]);
    w.WriteI64(stamps[3]);
    // Controller stamp B is stored before stamp A.
    w.WriteI64(stamps[5]);
    w.WriteI64(stamps[4]);
}

void PointAddress::Load(pStreamR* parent) {
    Clear();
    path[0] = 0;
    pStreamR r(parent);
    r.Read32(&level);
    // Records before version 102 have no block name, so the field stays empty from Clear and
    // reading goes on with the block number.
    if (r.Version() >= 102) ReadFixedText(r, blockName);
    r.Read32(&blockNumber);
    r.Read32(&deviceAddress);
    ReadFixedText(r, commName);
    ReadFixedText(r, controllerName);
    r.Read64(&stamps[0]);
    r.Read64(&stamps[1]);
    r.Read64(&stamps[2]);
    r.Read64(&stamps[3]);
    r.Read64(&stamps[5]);
    r.Read64(&stamps[4]);
}

void WritePointAddressList(pStreamW* parent, PointAddressList list) {
    // At device level Equals ignores block names. The list is passed by value, so the caller's
    // levels do not change.
    for (PointAddress& a : list) a.level = kLevelDevice;
    std::vector<size_t> devices;  // index of each distinct device's first entry
    for (size_t i = 0; i < list.size(); ++i) {
        bool known = false;
        for (size_t d : devices) known = known || list[d].Equals(list[i]);
        if (!known) devices.push_back(i);
    }
    pStreamWChild w(parent, kPointListRecord, kPointListVersion);
    w.WriteU32(static_cast<uint32_t>(devices.size()));
    // Blocks T and P on one device and Q on another are written as 2, first address, 2, T, P,
    // second address, 1, Q. Counting and writing use the same test, so the number always agrees
    // with the names that follow.
    for (size_t d : devices) {
        list[d].Save(&w);
        uint32_t n = 0;
        for (const PointAddress& a : list) n += a.Equals(list[d]) ? 1 : 0;
        w.WriteU32(n);
        for (const PointAddress& a : list)
            if (a.Equals(list[d])) w.WriteString(a.blockName);
    }
}

void ReadPointAddressList(PointAddressList* out, pStreamR* parent) {
    pStreamR r(parent);
    uint32_t deviceCount = 0;
    if (!r.Read32(&deviceCount)) return;
    for (uint32_t d = 0; d < deviceCount; ++d) {
        PointAddress device;
        if (!CountedRecordFollows(r, deviceCount, d, "point devices")) break;
        device.Load(&r);
        // The address was stored at device level, but each entry made from it names a block. The
        // copy keeps the device's names and stamps, and its block name is then replaced by the one
        // read.
        device.level = kLevelBlock;
        uint32_t n = 0;
        if (!r.Read32(&n)) break;
        for (uint32_t i = 0; i < n; ++i) {
            PointAddress entry = device;
            // Every stored name takes at least 4 bytes, so a lying count stops at the end of the record.
            if (r.ReadString(entry.blockName, sizeof entry.blockName) == 0) break;
            out->push_back(entry);
        }
    }
}
