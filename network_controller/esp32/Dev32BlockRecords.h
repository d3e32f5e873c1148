#pragma once
// Payload records of the block, recording, device-state, image and proxy commands of a network
// controller. Paths travel as i32 depth and always four texts; names read back keep 47 characters.

#include <cstdint>
#include <vector>

#include "project_model/PointDefList.h"

class NameList;

struct RecordingSettings {
    uint32_t recordingRate = 0;
    char accountName[64] = {};
    char cloudHistoryName[64] = {};
    uint8_t recordingFlag = 0;
};

// What the controller says of the program it runs.
struct ImageInfoRecord {
    uint8_t leadingByte = 0;
    uint64_t programId = 0;
    char projectName[16] = {};
    char deviceName[16] = {};
    char version[8] = {};
    uint8_t extra[3] = {};
};

struct ModbusProxyFrame {
    uint8_t data[256] = {};
    uint32_t length = 0;
};

// The caller's bytes that receive auto/manual bits; capacity counts bits.
struct BitBuffer {
    uint8_t* bytes = nullptr;
    uint32_t capacityBits = 0;
};

namespace dev32rec {

inline constexpr uint32_t kValue = 9008;
inline constexpr uint32_t kIndexList = 9007;
inline constexpr uint32_t kImageInfo = 9007;
inline constexpr uint32_t kHistRequest = 9009;
inline constexpr uint32_t kRecordingSettings = 9011;
inline constexpr uint32_t kRecList = 9012;
inline constexpr uint32_t kClearNV = 9015;
inline constexpr uint32_t kSendHistoryNow = 9016;
inline constexpr uint32_t kPointPath = 9024;
inline constexpr uint32_t kPointList = 9026;
inline constexpr uint32_t kAutoMan = 9027;
inline constexpr uint32_t kModbusProxy = 9030;
inline constexpr uint32_t kScanState = 9031;

// Record 9024 with the path alone, or followed by one byte.
std::vector<uint8_t> EncodePointPath(const PointNamePath& path);
std::vector<uint8_t> EncodePointPath(const PointNamePath& path, uint8_t value);
// Record 9008 in its forms: with index and value, with a value, and with block names.
std::vector<uint8_t> EncodeValueAt(const PointNamePath& path, uint32_t index, float value);
std::vector<uint8_t> EncodeValue(const PointNamePath& path, float value);
std::vector<uint8_t> EncodeValueNames(const PointNamePath& path, const NameList* names);
std::vector<uint8_t> EncodeIndexList(const PointNamePath& path, const std::vector<uint32_t>& indexes);
std::vector<uint8_t> EncodePointList(const std::vector<PointNamePath>& paths);
std::vector<uint8_t> EncodeHistRequest(const PointNamePath& device, uint64_t from, uint64_t to,
                                       uint32_t interval, const NameList* names);
std::vector<uint8_t> EncodeRecordingSettings(const RecordingSettings& settings);
// Points grouped by device (controller, comm, device) in the order of each device's first point.
std::vector<uint8_t> EncodeRecList(const std::vector<PointNamePath>& points, uint64_t identifier);
std::vector<uint8_t> EncodeEmpty(uint32_t type);
std::vector<uint8_t> EncodeModbusProxy(const ModbusProxyFrame& frame);

// Each decoder reads a reply payload; null on success, else why the reply was refused.
const char* DecodeRecordingSettings(const uint8_t* payload, uint32_t length, RecordingSettings* out);
// One path of depth 4 per recorded block, in record order.
const char* DecodeRecList(const uint8_t* payload, uint32_t length, std::vector<PointNamePath>* points,
                          uint64_t* identifier);
// Copies at most the buffer's capacity; *count is the number of bits copied.
const char* DecodeAutoMan(const uint8_t* payload, uint32_t length, BitBuffer* bits, uint32_t* count);
const char* DecodeScanState(const uint8_t* payload, uint32_t length, uint8_t* on, uint64_t* stamp);
const char* DecodeImageInfo(const uint8_t* payload, uint32_t length, ImageInfoRecord* out);
const char* DecodeModbusProxy(const uint8_t* payload, uint32_t length, ModbusProxyFrame* out);

}  // namespace dev32rec
