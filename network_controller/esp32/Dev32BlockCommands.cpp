// Block values, history and recording, the devices behind the controller, the program image and
// the Modbus proxy of the command interface.

#include <cstring>
#include <limits>

#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32IntfGetRecord.h"
#include "network_controller/esp32/Dev32IntfImpl.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/NameList.h"

namespace {

// Time limits in milliseconds. The commands that finish an image or clear the program are given
// far longer than an ordinary acknowledgement.
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kHistoryWaitMs = 5000;
constexpr uint32_t kImageCompleteWaitMs = 12000;
constexpr uint32_t kClearProgWaitMs = 7000;
constexpr uint32_t kProxyWaitMs = 1000;
// Reported as the stamp when the controller gives the scan flag without one.
constexpr uint64_t kNoStamp = std::numeric_limits<uint64_t>::max();

}  // namespace

// Fails a call before anything is sent and always returns false, so callers can return its result
// directly. The lock covers the error text, and being recursive it may be taken again by a method
// that already holds it. A cmd of 0 leaves the command name out of the text.
bool Dev32IntfImpl::RefuseUnsent(uint32_t cmd, const char* reason, const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    *err = ErrorText();
    if (cmd)
        SetError("%s:%s", Dev32CmdName(cmd), reason);
    else
        SetError("%s", reason);
    return false;
}

// Shared by the block value reads: the request is already encoded, and count sets how many reply
// bytes are asked for, so 3 values make 12 bytes. The caller's array must have room for count
// floats.
bool Dev32IntfImpl::GetValues(uint32_t cmd, const std::vector<uint8_t>& request, size_t count, float* values,
                              const char** err) {
    // Keeps the byte count within 32 bits. With four-byte floats the largest count is 1073741823;
    // one more would make 4294967296 bytes, which the cast below would turn into 0.
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(float))
        return RefuseUnsent(cmd, "too many values asked for", err);
    return SendCmdGetData(cmd, request.data(), static_cast<uint32_t>(request.size()), values,
                          static_cast<uint32_t>(count * sizeof(float)), err);
}

bool Dev32IntfImpl::SetValueIx(const PointNamePath& path, uint32_t index, float value, const char** err) {
    return SendRecord(dev32::kSetValueIx, dev32rec::EncodeValueAt(path, index, value), err);
}

bool Dev32IntfImpl::SetValue(const PointNamePath& path, float value, const char** err) {
    return SendRecord(dev32::kSetValue, dev32rec::EncodeValue(path, value), err);
}

bool Dev32IntfImpl::GetValueIx(const PointNamePath& path, uint32_t index, float* value, const char** err) {
    // The record form with an index always carries a value, so a read sends 0.0 in that place.
    // GetValue does the same with the form that has no index.
    return GetValues(dev32::kGetValueIx, dev32rec::EncodeValueAt(path, index, 0.0f), 1, value, err);
}

bool Dev32IntfImpl::GetValue(const PointNamePath& path, float* value, const char** err) {
    return GetValues(dev32::kGetValue, dev32rec::EncodeValue(path, 0.0f), 1, value, err);
}

// One float is expected for each index, duplicates included, so values needs room for
// indexes.size() floats.
bool Dev32IntfImpl::GetNValuesIxs(const PointNamePath& path, const std::vector<uint32_t>& indexes,
                                  float* values, const char** err) {
    return GetValues(dev32::kGetNValuesIxs, dev32rec::EncodeIndexList(path, indexes), indexes.size(), values,
                     err);
}

bool Dev32IntfImpl::GetNValues(const PointNamePath& path, const NameList* names, float* values,
                               const char** err) {
    // A null or empty list asks for no values. The test for a positive count comes before the
    // cast, since a negative one would become a huge size_t.
    const size_t count = names && names->Count() > 0 ? static_cast<size_t>(names->Count()) : 0;
    return GetValues(dev32::kGetNValues, dev32rec::EncodeValueNames(path, names), count, values, err);
}

bool Dev32IntfImpl::GetVs(const std::vector<PointNamePath>& paths, float* values, const char** err) {
    return GetValues(dev32::kGetVs, dev32rec::EncodePointList(paths), paths.size(), values, err);
}

bool Dev32IntfImpl::GetHistData(uint64_t from, uint64_t to, uint32_t interval, const PointNamePath& device,
                                const NameList* names, Blob** out, const char** err) {
    *out = nullptr;
    // The callback judges the reply: null accepts it, a text refuses it and says why. The history
    // is copied into a blob of its own because the payload belongs to the reply. On failure *out
    // stays null unless the copy was already made.
    return RequestRecord(
        dev32::kGetHistData, dev32rec::EncodeHistRequest(device, from, to, interval, names), kHistoryWaitMs,
        [out](const uint8_t* payload, uint32_t length) -> const char* {
            const BlobWrapper reply(payload, static_cast<int32_t>(length));
            *out = CopyBlob(&reply);
            return *out ? nullptr : "no memory for the history";
        },
        err);
}

bool Dev32IntfImpl::ClearNV(const char** err) {
    // This command carries a record with a type and no fields, unlike StartRecord and StopRecord,
    // which send no payload at all.
    return SendRecord(dev32::kClearNV, dev32rec::EncodeEmpty(dev32rec::kClearNV), err);
}

bool Dev32IntfImpl::StartRecord(const char** err) {
    return SendCmdAck(dev32::kStartRecord, kWaitMs, err);
}

bool Dev32IntfImpl::StopRecord(const char** err) {
    return SendCmdAck(dev32::kStopRecord, kWaitMs, err);
}

bool Dev32IntfImpl::GetRecStatus(uint8_t* status, const char** err) {
    return SendCmdGetData(dev32::kGetRecStatus, nullptr, 0, status, 1, err);
}

bool Dev32IntfImpl::GetRecSetting(uint8_t* setting, const char** err) {
    return SendCmdGetData(dev32::kGetRecSetting, nullptr, 0, setting, 1, err);
}

bool Dev32IntfImpl::SetRecSetting(uint8_t, const char** err) {
    return RefuseUnsent(0, "not impl.", err);
}

bool Dev32IntfImpl::GetRecordingSettings(RecordingSettings* out, const char** err) {
    return RequestRecord(
        dev32::kGetRecordingSettings, {}, kWaitMs,
        [out](const uint8_t* p, uint32_t n) { return dev32rec::DecodeRecordingSettings(p, n, out); }, err);
}

// The settings are dereferenced without a test, so in must not be null.
bool Dev32IntfImpl::SetRecordingSettings(const RecordingSettings* in, const char** err) {
    return SendRecord(dev32::kSetRecordingSettings, dev32rec::EncodeRecordingSettings(*in), err);
}

// The list's identifier is decoded but not returned here; GetRecListID reads it alone.
// DecodeRecList replaces the points only after a whole record has been read, so a refused reply
// leaves the returned list empty.
std::vector<PointNamePath> Dev32IntfImpl::GetRecList(const char** err) {
    std::vector<PointNamePath> points;
    uint64_t identifier = 0;
    if (RequestRecord(
            dev32::kGetRecList, {}, kWaitMs,
            [&](const uint8_t* p, uint32_t n) { return dev32rec::DecodeRecList(p, n, &points, &identifier); },
            err))
        *err = nullptr;  // an empty list read is told apart from a failed read
    return points;
}

bool Dev32IntfImpl::SetRecList(const std::vector<PointNamePath>& points, const uint64_t* identifier,
                               const char** err) {
    // A missing identifier is sent as 0, the same as an explicit 0.
    return SendRecord(dev32::kSetRecList, dev32rec::EncodeRecList(points, identifier ? *identifier : 0), err);
}

bool Dev32IntfImpl::GetRecListID(uint64_t* identifier, const char** err) {
    return SendCmdGetData(dev32::kGetRecListID, nullptr, 0, identifier, sizeof *identifier, err);
}

bool Dev32IntfImpl::SendHistoryNow(const char** err) {
    return SendRecord(dev32::kSendHistoryNow, dev32rec::EncodeEmpty(dev32rec::kSendHistoryNow), err);
}

bool Dev32IntfImpl::GetLastHistSend(uint64_t* fileTime, const char** err) {
    return SendCmdGetData(dev32::kGetLastHistSend, nullptr, 0, fileTime, sizeof *fileTime, err);
}

bool Dev32IntfImpl::DevIsScanOn(const PointNamePath& device, uint8_t* on, uint64_t* stamp, const char** err) {
    // Older controllers answer the scan flag alone, not a record.
    return RequestRecord(
        dev32::kDevIsScanOn, dev32rec::EncodePointPath(device), kWaitMs,
        [on, stamp](const uint8_t* p, uint32_t n) -> const char* {
            // Decoding goes into locals, so a refused record cannot leave half-read values in the
            // caller's variables before the bare flag is tried.
            uint8_t flag = 0;
            uint64_t known = kNoStamp;
            if (dev32rec::DecodeScanState(p, n, &flag, &known) == nullptr) {
                *on = flag;
                *stamp = known;
                return nullptr;
            }
            // Must come before p[0] is read. A reply holding the single byte 1, for example, is no
            // scan-state record, so it sets the flag to 1 and the stamp to kNoStamp.
            if (n == 0) return "empty response";
            *on = p[0];
            *stamp = kNoStamp;
            return nullptr;
        },
        err);
}

bool Dev32IntfImpl::DevSetScan(const PointNamePath& device, uint8_t on, const char** err) {
    // The new state travels as one byte after the path; SetAutoMan uses the same record form under
    // another command.
    return SendRecord(dev32::kDevSetScan, dev32rec::EncodePointPath(device, on), err);
}

bool Dev32IntfImpl::SetAutoMan(const PointNamePath& path, uint8_t value, const char** err) {
    return SendRecord(dev32::kSetAutoMan, dev32rec::EncodePointPath(path, value), err);
}

bool Dev32IntfImpl::GetAutoMan(const PointNamePath& device, BitBuffer* bits, uint32_t* count,
                               const char** err) {
    // The decoder copies no more bits than the caller's buffer holds and sets count to the number
    // copied, which can be lower than what the controller sent.
    return RequestRecord(
        dev32::kGetAutoMan, dev32rec::EncodePointPath(device), kWaitMs,
        [bits, count](const uint8_t* p, uint32_t n) { return dev32rec::DecodeAutoMan(p, n, bits, count); },
        err);
}

bool Dev32IntfImpl::ImageStart(uint32_t imageSize, uint32_t* frameSize, const char** err) {
    // The size goes out as four raw bytes in this machine's byte order and the frame size comes
    // back the same way, with no record around either.
    return SendCmdGetData(dev32::kImageStart, &imageSize, sizeof imageSize, frameSize, sizeof *frameSize,
                          err);
}

bool Dev32IntfImpl::ImageWrite(uint32_t frameIndex, const uint8_t* data, uint32_t n, const char** err) {
    // Null data is accepted only together with a length of 0, which sends the eight leading bytes
    // alone.
    if (!data && n) return RefuseUnsent(dev32::kImageWrite, "no frame bytes given", err);
    // The payload is the frame index, the byte count and then the data, so 1024 data bytes make a
    // payload of 1032. The index and count are copied in this machine's byte order.
    std::vector<uint8_t> payload(8);
    std::memcpy(payload.data(), &frameIndex, 4);
    std::memcpy(payload.data() + 4, &n, 4);
    payload.insert(payload.end(), data, data + n);
    return SendCmdPayloadAck(dev32::kImageWrite, payload.data(), static_cast<uint32_t>(payload.size()),
                             kWaitMs, err);
}

bool Dev32IntfImpl::ImageComplete(const char** err) {
    return SendCmdAck(dev32::kImageComplete, kImageCompleteWaitMs, err);
}

bool Dev32IntfImpl::ImageConfirm(const char** err) {
    return SendCmdAck(dev32::kImageConfirm, kWaitMs, err);
}

// The result points into this object, so the next call rewrites what an earlier pointer shows;
// copy the record to keep it. The lock is held across the request and the decoding into
// imageInfo_, but not while the caller reads the result.
const ImageInfoRecord* Dev32IntfImpl::GetImageInfo(const char** err) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    const bool ok = RequestRecord(
        dev32::kGetImageInfo, {}, kWaitMs,
        [this](const uint8_t* p, uint32_t n) { return dev32rec::DecodeImageInfo(p, n, &imageInfo_); }, err);
    return ok ? &imageInfo_ : nullptr;
}

bool Dev32IntfImpl::ClearProg(const char** err) {
    return SendCmdAck(dev32::kClearProg, kClearProgWaitMs, err);
}

// Returns 0 both on failure and for a version that really is 0. Only *err tells them apart: it is
// null after a successful read.
uint32_t Dev32IntfImpl::GetDev32ConfigVer(const char** err) {
    uint32_t version = 0;
    if (!SendCmdGetData(dev32::kGetDev32ConfigVer, nullptr, 0, &version, sizeof version, err)) return 0;
    *err = nullptr;
    return version;
}

bool Dev32IntfImpl::ModbusProxyTransaction(const ModbusProxyFrame* request, ModbusProxyFrame* reply,
                                           const char** err) {
    // Both request and reply must be given. The decoder refuses a reply too long for the frame's
    // buffer, and the wait is the shortest used here.
    return RequestRecord(
        dev32::kModbusProxyTransaction, dev32rec::EncodeModbusProxy(*request), kProxyWaitMs,
        [reply](const uint8_t* p, uint32_t n) { return dev32rec::DecodeModbusProxy(p, n, reply); }, err);
}
