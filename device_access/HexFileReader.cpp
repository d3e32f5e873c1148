/*
 * Keeps a firmware image in a fixed buffer filled up with 0xFF, serves it page by page, and stores
 * it as a stream record. A reader is built either from bytes in memory or from a record, whose
 * type and version are checked before Load fills the fields. Save and Load must handle the same
 * fields in the same order, and kBodySize must match their sum. The caller owns the reader that
 * the functions return.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "device_access/DevISP.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr int32_t kTextSize = 256;
constexpr uint32_t kBodySize = kFirmwareImageSize + kTextSize + 1 + 4 + 4 + kTextSize;

// Built once on the first call and kept for the whole process, so the returned pointer stays
// valid.
const uint8_t* ErasedPage() {
    static const auto page = [] {
        std::array<uint8_t, kFirmwarePageSize> p;
        p.fill(0xFF);
        return p;
    }();
    return page.data();
}

class HexFileReaderImpl : public HexFileReader {
public:
    HexFileReaderImpl() { std::memset(image_, 0xFF, sizeof image_); }

    bool IsValid(const char** text) override {
        if (text) *text = text_;
        return valid_ != 0;
    }
    // Rounds up, so a single byte past a full page adds a page; size 0 gives no pages.
    int32_t PageCount() override { return (size_ + kFirmwarePageSize - 1) / kFirmwarePageSize; }
    const uint8_t* PageData(int32_t page) override {
        // The bound is the whole buffer, not PageCount; a page outside it reads as erased instead
        // of null.
        if (page < 0 || page >= kFirmwareImageSize / kFirmwarePageSize) return ErasedPage();
        return image_ + page * kFirmwarePageSize;
    }
    int32_t PageAddress(int32_t page) override { return page * kFirmwarePageSize; }
    int32_t PageSize(int32_t) override { return kFirmwarePageSize; }
    const char* FileName() override { return fileName_; }

    void Save(pStreamW* parent) override {
        pStreamWChild record(parent, kFirmwareRecordType, kFirmwareRecordVersion);
        record.WriteBytes(image_, sizeof image_);
        record.WriteBytes(fileName_, sizeof fileName_);
        record.WriteU8(valid_);
        record.WriteI32(size_);
        record.WriteI32(second_);
        record.WriteBytes(text_, sizeof text_);
    }

    bool Load(pStreamR* record) {
        // Checked before the first read, so a short record leaves no field half filled.
        if (record->Length() < kBodySize) return false;
        record->ReadBytes(image_, sizeof image_);
        record->ReadBytes(fileName_, sizeof fileName_);
        record->Read8(&valid_);
        record->Read32(&size_);
        record->Read32(&second_);
        record->ReadBytes(text_, sizeof text_);
        // The stored texts may lack a terminating zero, and both are handed out as C strings.
        fileName_[kTextSize - 1] = text_[kTextSize - 1] = 0;
        // The size comes from the record; the clamp keeps PageCount within the buffer.
        size_ = std::clamp(size_, 0, kFirmwareImageSize);
        return true;
    }

    uint8_t image_[kFirmwareImageSize];
    char fileName_[kTextSize] = {};
    uint8_t valid_ = 0;
    int32_t size_ = 0;
    int32_t second_ = 0;
    char text_[kTextSize] = {};
};

}  // namespace

HexFileReader* CreateHexFileReader(const uint8_t* image, int32_t size, const char* fileName,
                                   int32_t secondValue) {
    auto reader = std::make_unique<HexFileReaderImpl>();
    // A negative size becomes 0 and an oversized image is cut, which bounds the copy below.
    reader->size_ = std::clamp(size, 0, kFirmwareImageSize);
    if (image) std::memcpy(reader->image_, image, static_cast<size_t>(reader->size_));
    CopyText(reader->fileName_, fileName);
    reader->second_ = secondValue;
    reader->valid_ = reader->size_ > 0;
    CopyText(reader->text_, reader->valid_ ? "" : "The firmware image is empty");
    return reader.release();
}

HexFileReader* LoadHexFileReader(pStreamR* parent, const char** error) {
    pStreamR record(parent);
    return ReadHexFileRecord(&record, error);
}

// Returns null on failure; error may be null and is left untouched on success.
HexFileReader* ReadHexFileRecord(pStreamR* record, const char** error) {
    if (record->IsEmpty() || record->Type() != kFirmwareRecordType ||
        record->Version() != kFirmwareRecordVersion) {
        if (error) *error = "not a firmware image record (5001, version 100)";
        return nullptr;
    }
    auto reader = std::make_unique<HexFileReaderImpl>();
    if (!reader->Load(record)) {
        if (error) *error = "the firmware image record is shorter than its fields";
        return nullptr;
    }
    return reader.release();
}
