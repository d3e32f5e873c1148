#pragma once
// Reads the outermost record of a file or memory stream for the project's file readers. A record
// whose body the stream holds only in part is kept with the body that is there, and marked cut short,
// so that the reader can load what the file still holds. Damage that the readers of the nested
// records find is gathered with the offset in the stream where it was found.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

class FileRecord : private pStreamReadProgress {
public:
    FileRecord() = default;
    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;

    // Reads from the stream's position; a stream held in memory (or a mapped file) is read in place
    // and must outlive the cursor, and is told how far the reading has got. False when not even a
    // 12-byte header is there (the cursor is then the empty record) or memory is short.
    bool Read(bStream* stream);

    pStreamR* Cursor() { return &reader_; }
    // The type and version of the header that was read (also when the body is cut short).
    uint32_t Type() const { return header_.type; }
    int32_t Version() const { return static_cast<int32_t>(header_.version); }
    bool HasHeader() const { return hasHeader_; }
    bool CutShort() const { return cutShort_; }
    // The bytes the stream holds after the record.
    uint64_t BytesAfter() const { return bytesAfter_; }
    // What was found damaged, each as "at offset N: what", in the order found; one note per offset.
    const std::vector<std::string>& Damage() const { return damage_; }

private:
    void Reached(const uint8_t* at) override;
    void Damaged(const uint8_t* at, const std::string& what) override;

    bStream* inPlace_ = nullptr;  // the stream read in place, from its bytes at `inPlaceBytes_`
    const uint8_t* inPlaceBytes_ = nullptr;
    std::vector<uint8_t> bytes_;
    const uint8_t* base_ = nullptr;  // the byte at stream offset `baseOffset_`
    uint64_t baseOffset_ = 0;
    uint64_t bytesAfter_ = 0;
    std::vector<std::string> damage_;
    std::vector<uint64_t> damagedAt_;
    pStreamReader reader_;
    pStreamHeader header_;
    bool hasHeader_ = false;
    bool cutShort_ = false;
};
