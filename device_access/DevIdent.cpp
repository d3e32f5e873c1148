/*
 * Decodes identity data with fixed offsets into a DevIdent. Each field is guarded by the offset it
 * needs, so a short reply still fills its leading fields. The texts go through CopyIdentText,
 * limited by both the reply length and the end of their own slot.
 */
#include <algorithm>

#include "device_access/DeviceProtocol.h"

namespace {

// Copies a text field up to its first 0 byte, at most `width` - 1 characters, 0xFF shown as '-'.
// Only the bytes the reply holds are read.
void CopyIdentText(char* field, size_t width, const uint8_t* data, int32_t length, int32_t offset) {
    // Stopping one short of width keeps room for the closing 0: a 16-byte slot yields at most 15
    // characters.
    size_t count = 0;
    for (; count + 1 < width && offset + static_cast<int32_t>(count) < length; ++count) {
        uint8_t byte = data[offset + static_cast<int32_t>(count)];
        if (byte == 0) break;
        field[count] = byte == 0xFF ? '-' : static_cast<char>(byte);
    }
    field[count] = 0;
}

}  // namespace

DevIdent DecodeDevIdent(const uint8_t* data, int32_t length) {
    DevIdent ident;
    if (data == nullptr || length <= 0) return ident;
    auto has = [length](int32_t last) { return last < length; };
    if (has(3)) {
        ident.serialNumber = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                             (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    }
    if (has(4)) ident.hardwareCode = data[4];
    if (has(5)) ident.hardwareByte2 = data[5];
    if (has(6)) ident.versionMinor = data[6];
    if (has(7)) ident.versionMajor = data[7];
    if (has(15)) {
        uint64_t id = 0;
        // Lowest byte first: walking down from 15 leaves data[8] lowest, so bytes 01 02 00... give
        // 513.
        for (int i = 15; i >= 8; --i) id = (id << 8) | data[i];
        ident.programId = static_cast<int64_t>(id);
    }
    if (has(16)) CopyIdentText(ident.programName, sizeof ident.programName, data, std::min(length, 32), 16);
    if (has(32)) CopyIdentText(ident.secondText, sizeof ident.secondText, data, std::min(length, 48), 32);
    if (has(48)) CopyIdentText(ident.thirdText, sizeof ident.thirdText, data, std::min(length, 56), 48);
    if (has(56)) ident.flag = data[56] != 0 ? 1 : 0;
    // Data ending before byte 57 gives 13, whereas null or empty data returned above with 0.
    ident.lastByte = has(57) ? data[57] : 13;
    ident.scanning = 0;
    return ident;
}
