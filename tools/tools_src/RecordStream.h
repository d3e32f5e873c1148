#pragma once
// The tagged record stream in which every file and message is written.
//
// A record is a 12-byte header {u32 type, u32 version, u32 body length}, little-endian, followed by
// its body: fields and nested records back to back. Writers put a placeholder header first and
// patch its length when the record is complete; readers walk records in memory with a cursor and
// never read outside the record they hold.

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RefHolder.h"

static_assert(std::endian::native == std::endian::little, "records are stored in the machine's byte order");

struct pStreamHeader {
    uint32_t type = 0;
    uint32_t version = 0;
    uint32_t length = 0;
};
static_assert(sizeof(pStreamHeader) == 12);

// The header of the empty record (all zeros): what a reader gets when a record cannot be opened.
extern const pStreamHeader kEmptyRecordHeader;

// Writer of one record. The typed writers are built on WriteBytes and return the bytes written.
class pStreamW {
public:
    virtual ~pStreamW() = default;
    // Body bytes written so far.
    virtual int64_t Length() const = 0;
    // Appends `n` bytes to the body; returns n, or 0 when the bytes could not be stored.
    virtual int32_t WriteBytes(const void* src, int32_t n) = 0;
    virtual void SetTypeVersion(uint32_t type, uint32_t version) = 0;
    // Rewrites a 12-byte header that stands at body offset `pos` of this record.
    virtual void WriteHeaderAt(const pStreamHeader* header, uint64_t pos) = 0;
    // Writes this record's header with its current length; writing may go on afterwards.
    virtual void UpdateHeader() = 0;
    // True once any byte of this record (or of an enclosing one) could not be stored.
    virtual bool Failed() const = 0;

    // A string: i32 length including the terminator, then the text and its zero. Null writes "".
    int32_t WriteString(const char* text);
    int32_t WriteU32(uint32_t v) { return WriteBytes(&v, 4); }
    int32_t WriteI32(int32_t v) { return WriteBytes(&v, 4); }
    int32_t WriteU16(uint16_t v) { return WriteBytes(&v, 2); }
    int32_t WriteI64(int64_t v) { return WriteBytes(&v, 8); }
    int32_t WriteFloat(float v) { return WriteBytes(&v, 4); }
    int32_t WriteDouble(double v) { return WriteBytes(&v, 8); }
    int32_t WriteU8(uint8_t v) { return WriteBytes(&v, 1); }
    int32_t WriteU64(uint64_t v) { return WriteBytes(&v, 8); }
    // A blob: i32 size, then its bytes. Null writes an empty blob.
    int32_t WriteBlob(const Blob* blob);

    // Width-named forms of the writers above.
    int32_t Write8(uint8_t v) { return WriteU8(v); }
    int32_t Write16(uint16_t v) { return WriteU16(v); }
    int32_t Write32(uint32_t v) { return WriteU32(v); }
    int32_t Write64(uint64_t v) { return WriteU64(v); }

protected:
    friend class pStreamWChild;
    // The outermost record that every byte of this one goes into; null when there is none.
    virtual class pStreamWriter* Root() = 0;
};

// The outermost record, written straight into a stream that allows seeking back.
// The destructor completes the record.
class pStreamWriter : public pStreamW {
public:
    pStreamWriter(bStream* out, uint32_t type, uint32_t version);
    ~pStreamWriter() override;
    pStreamWriter(const pStreamWriter&) = delete;
    pStreamWriter& operator=(const pStreamWriter&) = delete;

    int64_t Length() const override { return bodyLength_; }
    int32_t WriteBytes(const void* src, int32_t n) override;
    void SetTypeVersion(uint32_t type, uint32_t version) override;
    void WriteHeaderAt(const pStreamHeader* header, uint64_t pos) override;
    void UpdateHeader() override;
    bool Failed() const override { return failed_; }

private:
    friend class pStreamWChild;
    pStreamWriter* Root() override { return this; }
    // WriteBytes without the virtual call: nested records write here directly, however deep.
    int32_t Append(const void* src, int32_t n);
    void PutHeaderAt(const pStreamHeader& header, uint64_t offset);

    pStreamHeader header_;
    bStream* out_;
    uint32_t bodyLength_ = 0;
    uint64_t headerOffset_;
    bool failed_ = false;
};

// A record nested in another; its bytes go straight to the outermost record, so every enclosing
// record counts them. It must be completed (destroyed or UpdateHeader) before the parent writes
// anything else. A child without a parent writes nothing and reports Failed().
class pStreamWChild : public pStreamW {
public:
    pStreamWChild(pStreamW* parent, uint32_t type, uint32_t version);
    ~pStreamWChild() override;
    pStreamWChild(const pStreamWChild&) = delete;
    pStreamWChild& operator=(const pStreamWChild&) = delete;

    int64_t Length() const override { return root_ ? root_->Length() - bodyStart_ : 0; }
    int32_t WriteBytes(const void* src, int32_t n) override;
    void SetTypeVersion(uint32_t type, uint32_t version) override;
    void WriteHeaderAt(const pStreamHeader* header, uint64_t pos) override;
    void UpdateHeader() override;
    bool Failed() const override { return failed_ || !parent_ || parent_->Failed(); }

private:
    pStreamWriter* Root() override { return root_; }
    // A record that cannot be completed spoils the whole output, so the outermost record fails too.
    void Fail();

    pStreamHeader header_;
    pStreamW* parent_;
    pStreamWriter* root_;
    uint64_t bodyStart_ = 0;  // where this record's body begins in the outermost record's body
    bool failed_ = false;
};

// Told by a reader, as it opens each nested record, where it has got to in the outermost record's
// bytes (`at` is the nested record's header): a reader goes forward, so what lies before has been read
// or stepped over. Told of the body bytes each field read takes, so that bytes no field reads can be
// found. Also told where the bytes are not what the reader expects there (a damaged file, such as a
// field that runs past the end of its record), so that the damage is not lost.
class pStreamReadProgress {
public:
    virtual ~pStreamReadProgress() = default;
    virtual void Reached(const uint8_t* at) = 0;
    virtual void Consumed(const uint8_t* /*at*/, uint32_t /*n*/) {}
    virtual void Damaged(const uint8_t* /*at*/, const std::string& /*what*/) {}
    // The same, told by the reader of the record whose body starts at `recordBody`.
    virtual void DamagedIn(const uint8_t* /*recordBody*/, const uint8_t* at, const std::string& what) {
        Damaged(at, what);
    }
    // The record whose body of `length` bytes starts at `body` holds what `place` names (such as
    // `the block "AI1"`), for the damage found within it.
    virtual void Placed(const uint8_t* /*body*/, uint32_t /*length*/, const std::string& /*place*/) {}
};

// A read cursor over one record held in memory. Reads never go past the record's body: a read that
// does not fit returns 0 and leaves the cursor and the destination as they were.
class pStreamR {
public:
    // The empty record.
    pStreamR() = default;
    // Opens the record that starts at the parent's cursor and moves the parent past it; the empty
    // record when the parent holds no whole record there (the parent's cursor then stays).
    explicit pStreamR(pStreamR* parent);

    uint32_t Type() const { return header_.type; }
    int32_t Version() const { return static_cast<int32_t>(header_.version); }
    uint32_t Length() const { return header_.length; }
    const pStreamHeader* Header() const { return &header_; }
    // Body bytes read so far.
    uint32_t Position() const { return pos_; }
    uint32_t Remaining() const { return header_.length - pos_; }
    bool IsEmpty() const { return body_ == nullptr; }

    // Copies `n` bytes and moves past them when they are all there; otherwise 0.
    int32_t ReadBytes(void* dst, int32_t n);
    // The next `n` body bytes where they lie, moved past as any field is (so they count as read); null
    // when fewer are left. The way for a reader to look at bytes without copying them: the record
    // hands out no pointer that does not move its cursor.
    const uint8_t* ReadInPlace(uint32_t n);
    // Copies the next `n` bytes without moving past them; false (and nothing copied) when fewer are left.
    bool Peek(void* dst, uint32_t n) const;
    int32_t Read8(void* dst) { return ReadBytes(dst, 1); }
    int32_t Read16(void* dst) { return ReadBytes(dst, 2); }
    int32_t Read32(void* dst) { return ReadBytes(dst, 4); }
    int32_t Read64(void* dst) { return ReadBytes(dst, 8); }
    // Reads a stored string into `dst` of `dstSize` bytes, cut to fit and always terminated; moves
    // past the whole stored string. Returns the bytes consumed, 0 when no whole string is there.
    int32_t ReadString(char* dst, uint32_t dstSize);
    // Reads a stored blob into a new owning blob (empty when the length word is missing, clamped to
    // what remains). Returns the bytes consumed. The caller owns *out.
    int32_t ReadBlob(Blob** out);
    int32_t ReadBlob(RefHolder<Blob>* out);
    // Tells the outermost reader's progress (when there is one) that the bytes at the cursor are
    // damaged: `what` says how.
    void NoteDamage(const std::string& what) const;
    // Tells the outermost reader's progress what this record holds (`the block "AI1"`), so that the
    // damage its readers find within it, and within the records it holds, names it: at any time while
    // the record is read, also after such damage was told.
    void NamePlace(const std::string& place) const;
    // Steps over the rest of the body unread, as a reader does with a record it keeps whole or does not
    // know; the bytes count as read.
    void SkipRest();
    // Steps over the next `n` body bytes, a field the reader has no use for: they count as read. False
    // when fewer are left (told as damage, as a field that does not fit is); the cursor then stays.
    bool Skip(uint32_t n);
    // Opens the record nested at the cursor and steps over the whole of it, a record the reader has no
    // use for: its bytes count as read. False when no whole record is there (the cursor then stays).
    bool SkipRecord();

protected:
    friend class pStreamReader;
    // The next unread body byte.
    const uint8_t* Cursor() const { return body_ ? body_ + pos_ : nullptr; }
    // Opens the record at `bytes` when header and body fit in `size` bytes.
    bool Open(const uint8_t* bytes, uint64_t size);
    // Moves past `n` body bytes that a field took (they are there), telling the progress.
    void Take(uint32_t n);
    // Tells the progress that a field of `n` bytes (`what`), which starts at body byte `at` (with its
    // length word, when it has one), does not fit in what is left of the body.
    void NoteShort(const char* what, int64_t n, uint32_t at) const;
    // NoteDamage at body byte `position`, where the damaged field starts.
    void NoteDamageAt(uint32_t position, const std::string& what) const;

    pStreamHeader header_;
    const uint8_t* body_ = nullptr;
    uint32_t pos_ = 0;
    pStreamReadProgress* progress_ = nullptr;  // the outermost reader's, handed to nested records
};

// A cursor that opens the outermost record of a blob, a byte range or a stream.
class pStreamReader : public pStreamR {
public:
    pStreamReader() = default;
    pStreamReader(const pStreamReader&) = delete;
    pStreamReader& operator=(const pStreamReader&) = delete;
    // Moving keeps the cursor: an owned buffer moves without changing its address.
    pStreamReader(pStreamReader&&) = default;
    pStreamReader& operator=(pStreamReader&&) = default;

    // Opens the record at the start of the blob in place; the blob must outlive the cursor.
    // False (and the empty record) when the blob holds no whole record.
    bool OpenBlob(const Blob* blob);
    // The same over a byte range that outlives the cursor.
    bool OpenBytes(const uint8_t* data, uint64_t size);
    // Opens a record whose header was read (and checked) elsewhere over its body of header.length
    // bytes, in place; the body must outlive the cursor. `progress` (when given) is told as nested
    // records are opened, here and in the records within them.
    void OpenBody(const pStreamHeader& header, const uint8_t* body, pStreamReadProgress* progress = nullptr);
    // Reads one whole record from the stream's position into a buffer of its own.
    // False (and the empty record) when the header is damaged or longer than the stream.
    bool ReadRecord(bStream* stream);
    // Opens what is left of `record`'s body, in place, as a cursor that tells no progress: for looking
    // ahead at bytes not yet read, which would otherwise count as stepped over.
    void OpenRestOf(const pStreamR& record);

private:
    std::unique_ptr<uint8_t[]> owned_;
};

// Checks a record's type, and that its version is at most 1000 above the one the reader knows.
// On failure `err` is "unexpected type" or "unexpected version".
bool CheckpStreamRecord(const pStreamR* record, uint32_t expectedType, uint32_t expectedVersion,
                        const char** err);
