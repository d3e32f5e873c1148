/*
 * Reads nested records from memory through a cursor, pos_, that moves forward over body_. A
 * pStreamReader sets up the outermost record; constructing a pStreamR on a parent opens the record
 * at the parent's cursor, moves the parent past it and hands on the progress pointer. Field reads
 * check Remaining first and then move through Take, which reports the bytes as consumed, while
 * fields that do not fit are reported as damage. A null body_ marks the empty record, whose zero
 * header leaves nothing to read.
 */
#include <cstring>
#include <new>
#include <string>

#include "tools/tools_src/RecordStream.h"

namespace {

constexpr uint32_t kReadHeaderSize = sizeof(pStreamHeader);

// The header at `bytes`, when its length is not negative and its body fits in `available` bytes
// after it.
bool HeaderFits(const uint8_t* bytes, uint64_t available, pStreamHeader* header) {
    // Tested first, because the subtraction below would wrap for fewer than 12 bytes. The body may
    // fill the rest exactly: 20 available bytes allow a length of 8.
    if (available < kReadHeaderSize) return false;
    std::memcpy(header, bytes, kReadHeaderSize);
    if (static_cast<int32_t>(header->length) < 0) return false;
    return uint64_t{header->length} <= available - kReadHeaderSize;
}

}  // namespace

const pStreamHeader kEmptyRecordHeader{};

pStreamR::pStreamR(pStreamR* parent) {
    if (!parent || parent->IsEmpty()) return;
    pStreamHeader header;
    // A parent read to its end also lands here, but with nothing remaining no damage is told, so a
    // loop can open records until it gets an empty one.
    if (!HeaderFits(parent->Cursor(), parent->Remaining(), &header)) {
        // A few bytes where a record should start are a field of another record read in its place.
        if (parent->Remaining() > 0 && parent->Remaining() < kReadHeaderSize)
            parent->NoteShort("a record header", kReadHeaderSize, parent->pos_);
        else if (parent->Remaining() >= kReadHeaderSize)
            parent->NoteDamage(
                "a record (type " + std::to_string(header.type) + ") of " + std::to_string(header.length) +
                " bytes is longer than the " + std::to_string(parent->Remaining() - kReadHeaderSize) +
                " bytes left in the record (type " + std::to_string(parent->Type()) + ") that holds it");
        return;
    }
    progress_ = parent->progress_;
    if (progress_) progress_->Reached(parent->Cursor());
    header_ = header;
    body_ = parent->Cursor() + kReadHeaderSize;
    // Set directly and not through Take, so the parent does not report the child's body as
    // consumed; the child's own reads do that, and bytes it leaves unread can be found. A length
    // of 20 moves the parent by 32.
    parent->pos_ += kReadHeaderSize + header.length;
}

void pStreamR::NoteDamage(const std::string& what) const {
    NoteDamageAt(pos_, what);
}

void pStreamR::NamePlace(const std::string& place) const {
    if (progress_ && body_) progress_->Placed(body_, header_.length, place);
}

void pStreamR::NoteDamageAt(uint32_t position, const std::string& what) const {
    if (progress_ && body_) progress_->DamagedIn(body_, body_ + position, what);
}

void pStreamR::NoteShort(const char* what, int64_t n, uint32_t at) const {
    if (!progress_ || !body_) return;
    NoteDamageAt(at, std::string(what) + " of " + std::to_string(n) +
                         " bytes runs past the end of the record (type " + std::to_string(Type()) +
                         ", version " + std::to_string(Version()) + "), which has " +
                         std::to_string(Remaining()) + " bytes left");
}

// Does not check the range itself: each caller has already compared n with Remaining.
void pStreamR::Take(uint32_t n) {
    if (progress_ && n > 0) progress_->Consumed(body_ + pos_, n);
    pos_ += n;
}

void pStreamR::SkipRest() {
    if (body_) Take(Remaining());
}

bool pStreamR::Skip(uint32_t n) {
    // Skipping nothing succeeds even on the empty record, where ReadInPlace would return null.
    return n == 0 || ReadInPlace(n) != nullptr;
}

bool pStreamR::SkipRecord() {
    pStreamR skipped(this);
    skipped.SkipRest();
    // Tests body_ and not the length, so a whole record with an empty body counts as skipped.
    return !skipped.IsEmpty();
}

bool pStreamR::Open(const uint8_t* bytes, uint64_t size) {
    // Cleared before the checks, so a failed open leaves the empty record and not the one held
    // before.
    header_ = kEmptyRecordHeader;
    body_ = nullptr;
    pos_ = 0;
    progress_ = nullptr;
    pStreamHeader header;
    if (!bytes || !HeaderFits(bytes, size, &header)) return false;
    header_ = header;
    body_ = bytes + kReadHeaderSize;
    return true;
}

int32_t pStreamR::ReadBytes(void* dst, int32_t n) {
    if (n <= 0) return 0;
    if (static_cast<uint32_t>(n) > Remaining()) {
        NoteShort("a field", n, pos_);
        return 0;
    }
    std::memcpy(dst, body_ + pos_, static_cast<size_t>(n));
    Take(static_cast<uint32_t>(n));
    return n;
}

const uint8_t* pStreamR::ReadInPlace(uint32_t n) {
    if (!body_) return nullptr;
    if (n > Remaining()) {
        NoteShort("a field", n, pos_);
        return nullptr;
    }
    const uint8_t* at = body_ + pos_;
    Take(n);
    return at;
}

bool pStreamR::Peek(void* dst, uint32_t n) const {
    if (!body_ || n > Remaining()) return false;
    if (n > 0) std::memcpy(dst, body_ + pos_, n);
    return true;
}

int32_t pStreamR::ReadString(char* dst, uint32_t dstSize) {
    if (dst && dstSize) dst[0] = 0;
    // Damage is reported at the length word, where the text starts, though the cursor has moved
    // past it by then.
    const uint32_t at = pos_;
    int32_t n = 0;
    if (!Read32(&n)) return 0;
    if (n < 0 || static_cast<uint32_t>(n) > Remaining() || Remaining() == 0) {
        NoteShort("a text", n, at);
        return 0;
    }
    // A text ends with its one terminator: a length one off reads into the next field or leaves the
    // terminator behind, and every field after it would be read from shifted bytes.
    const uint8_t* text = body_ + pos_;
    const auto* terminator = static_cast<const uint8_t*>(std::memchr(text, 0, static_cast<size_t>(n)));
    // Only reported: reading goes on with the stored length. For "abc" the length must be 4, with
    // the zero at text + 3.
    if (!terminator || terminator != text + n - 1) {
        NoteDamageAt(at, "a text's length of " + std::to_string(n) + " bytes does not fit the text (" +
                             (terminator ? "its terminator is byte " + std::to_string(terminator - text + 1)
                                         : std::string("it has no terminator")) +
                             ") in the record (type " + std::to_string(Type()) + ")");
    }
    if (dst && dstSize) {
        // Leaves room for the terminator: with n = 6 and dstSize = 4, three bytes are copied and
        // the zero goes to dst[3].
        const uint32_t copied =
            static_cast<uint32_t>(n) < dstSize - 1 ? static_cast<uint32_t>(n) : dstSize - 1;
        std::memcpy(dst, body_ + pos_, copied);
        dst[copied] = 0;
    }
    Take(static_cast<uint32_t>(n));
    // The count includes the length word, so a stored "abc" returns 8.
    return n + 4;
}

int32_t pStreamR::ReadBlob(Blob** out) {
    *out = nullptr;
    const uint32_t at = pos_;
    int32_t n = 0;
    if (!Read32(&n)) {
        *out = CreateBlob(0);
        return 0;
    }
    // Told before n is clamped, so the message carries the stored length. A length of 100 with 30
    // bytes left is reported as 100, gives a blob of 30 and returns 34; a negative length gives an
    // empty blob.
    if (n < 0 || static_cast<uint32_t>(n) > Remaining()) NoteShort("a blob", n, at);
    if (n < 0) n = 0;
    if (static_cast<uint32_t>(n) > Remaining()) n = static_cast<int32_t>(Remaining());
    auto* blob = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(n)));
    if (!blob) return 4;
    if (n > 0) std::memcpy(blob->MutableData(), body_ + pos_, static_cast<size_t>(n));
    Take(static_cast<uint32_t>(n));
    *out = blob;
    return 4 + n;
}

int32_t pStreamR::ReadBlob(RefHolder<Blob>* out) {
    Blob* blob = nullptr;
    const int32_t consumed = ReadBlob(&blob);
    *out = RefHolder<Blob>(blob);
    return consumed;
}

bool pStreamReader::OpenBytes(const uint8_t* data, uint64_t size) {
    // Frees the buffer of an earlier ReadRecord, so data must not point into it.
    owned_.reset();
    return Open(data, size);
}

void pStreamReader::OpenBody(const pStreamHeader& header, const uint8_t* body,
                             pStreamReadProgress* progress) {
    owned_.reset();
    // Header and body are dropped together: a length without a body would make Remaining promise
    // bytes that are not there.
    header_ = body ? header : kEmptyRecordHeader;
    body_ = body;
    pos_ = 0;
    progress_ = body ? progress : nullptr;
}

void pStreamReader::OpenRestOf(const pStreamR& record) {
    pStreamHeader rest = record.header_;
    // Type and version stay, only the length shrinks: a body of 40 bytes with 10 read opens as one
    // of 30, and the cursor of record does not move.
    rest.length = record.Remaining();
    OpenBody(rest, record.Cursor());
}

bool pStreamReader::OpenBlob(const Blob* blob) {
    if (!blob || blob->Size() < 0) return OpenBytes(nullptr, 0);
    return OpenBytes(blob->Data(), static_cast<uint64_t>(blob->Size()));
}

bool pStreamReader::ReadRecord(bStream* stream) {
    OpenBytes(nullptr, 0);
    if (!stream) return false;
    uint8_t headerBytes[kReadHeaderSize];
    // The header is peeked and checked before anything is allocated, so a damaged length cannot
    // ask for more than the stream holds; the read below then takes header and body together.
    if (stream->Peek(headerBytes, kReadHeaderSize) != kReadHeaderSize) return false;
    const uint64_t size = stream->Size();
    const uint64_t position = stream->Tell();
    const uint64_t available = size > position ? size - position : 0;
    pStreamHeader header;
    if (!HeaderFits(headerBytes, available, &header)) return false;
    // Cannot overflow, as HeaderFits refuses lengths above the largest int32_t.
    const uint32_t total = kReadHeaderSize + header.length;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
    if (!buffer || stream->Read(buffer.get(), total) != total) return false;
    owned_ = std::move(buffer);
    return Open(owned_.get(), total);
}

bool CheckpStreamRecord(const pStreamR* record, uint32_t expectedType, uint32_t expectedVersion,
                        const char** err) {
    // The empty record (one that could not be opened) never passes.
    if (!record || record->IsEmpty() || record->Type() != expectedType) {
        if (err) *err = "unexpected type";
        return false;
    }
    // Compared in 64 bits so that adding 1000 cannot wrap. With an expected version of 3, 1003
    // passes and 1004 fails.
    if (int64_t{record->Version()} > int64_t{expectedVersion} + 1000) {
        if (err) *err = "unexpected version";
        return false;
    }
    return true;
}
