#pragma once
// Reads the outermost record of a file or memory stream for the project's file readers. A record
// whose body the stream holds only in part is kept with the body that is there, and marked cut short,
// so that the reader can load what the file still holds. Damage that the readers of the nested
// records find is gathered with the offset in the stream where it was found, and so are bytes that no
// reader reads: a record that holds more than its fields.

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
    // Damage that the reader of a named record (pStreamR::NamePlace), or of a record within it, found
    // is "at offset N, in <place>: what", the place of the innermost named record first, then those
    // that hold it, each joined with " of " (`in the block "AI1" of the device "Boiler" (address 5)`).
    std::vector<std::string> Damage() const;
    // A record of a newer version than the reader knows may hold fields after the ones it reads: bytes
    // left unread at the end of a record are then not damage.
    void TolerateUnreadFields(bool tolerate) { tolerateUnread_ = tolerate; }
    // Called when the reader is done: bytes of the record that no field read are damage, named after
    // the innermost record that holds them (`topName` for the outermost one).
    void Finish(const char* topName);

private:
    struct OpenedRecord {
        uint64_t start;  // stream offsets of the header and of the end of the body
        uint64_t end;
        uint32_t type;
    };

    void Reached(const uint8_t* at) override;
    void Consumed(const uint8_t* at, uint32_t n) override;
    void Damaged(const uint8_t* at, const std::string& what) override;
    void DamagedIn(const uint8_t* recordBody, const uint8_t* at, const std::string& what) override;
    // Damage at stream offset `at` found by the reader of the record that starts at `recordStart`.
    void NoteDamage(uint64_t recordStart, uint64_t at, const std::string& what);
    void Placed(const uint8_t* body, uint32_t length, const std::string& place) override;
    // The places of the named records that are, or hold, the record that starts at stream offset
    // `recordStart`, innermost first, joined with " of "; empty when there is none.
    std::string PlaceOf(uint64_t recordStart) const;
    uint64_t OffsetOf(const uint8_t* at) const { return baseOffset_ + static_cast<uint64_t>(at - base_); }
    // Marks the stream bytes [start, end) read; bytes skipped before them are told as damage.
    void Covered(uint64_t start, uint64_t end);
    void NoteUnread(uint64_t from, uint64_t to);

    bStream* inPlace_ = nullptr;  // the stream read in place, from its bytes at `inPlaceBytes_`
    const uint8_t* inPlaceBytes_ = nullptr;
    std::vector<uint8_t> bytes_;
    const uint8_t* base_ = nullptr;  // the byte at stream offset `baseOffset_`
    uint64_t baseOffset_ = 0;
    uint64_t bytesAfter_ = 0;
    struct NamedRecord {
        uint64_t start;  // stream offsets of the header and of the end of the body
        uint64_t end;
        std::string place;
    };
    std::vector<std::string> damage_;
    std::vector<uint64_t> damagedAt_;  // the offset of each of damage_
    std::vector<uint64_t> damagedIn_;  // the start of the record whose reader found it
    std::vector<NamedRecord> named_;
    std::vector<OpenedRecord> opened_;  // the outermost record, then those that hold the reader's position
    uint64_t readUpTo_ = 0;             // stream offset up to which every byte has been read or stepped over
    uint64_t bodyStart_ = 0;
    const char* topName_ = "the record";
    bool tolerateUnread_ = false;
    pStreamReader reader_;
    pStreamHeader header_;
    bool hasHeader_ = false;
    bool cutShort_ = false;
};
