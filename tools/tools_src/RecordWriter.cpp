/*
 * Writes a length-prefixed record to a stream whose body size is unknown at the start. The
 * outermost writer puts down a header with length 0, counts body bytes as they pass through
 * Append, then seeks back to fill in the length. Nested records have no stream of their own: their
 * headers and bodies go through Append of the outermost record, so its count covers them. Each
 * destructor patches its own header, so a child must be destroyed while the outermost writer still
 * exists.
 */
#include <cstring>
#include <limits>

#include "tools/tools_src/RecordStream.h"

namespace {

constexpr uint32_t kWrittenHeaderSize = sizeof(pStreamHeader);
// Readers take a body length as a signed 32-bit number; a writer never produces a longer body.
constexpr int64_t kMaxBodyLength = std::numeric_limits<int32_t>::max();

// Widening to 64 bits keeps the sum from wrapping: at a body length of 2147483640, 7 more bytes
// fit and 8 do not. Append rejects a negative n before calling this.
bool FitsInBody(uint32_t bodyLength, int32_t n) {
    return int64_t{bodyLength} + n <= kMaxBodyLength;
}

}  // namespace

// The count includes the terminating zero: "abc" is stored as 4 and then four bytes, and null is
// stored like "", as 1 and a single zero byte.
int32_t pStreamW::WriteString(const char* text) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    // Equality is refused too, since adding the terminator would take the count past the int32_t
    // range.
    if (length >= static_cast<size_t>(kMaxBodyLength)) return 0;
    const auto n = static_cast<int32_t>(length + 1);
    const int32_t written = WriteI32(n);
    if (written == 0) return 0;
    return written + WriteBytes(text, n);
}

// A null blob, one without data and one of size 0 all become a bare zero count.
int32_t pStreamW::WriteBlob(const Blob* blob) {
    const int32_t size = blob && blob->Data() && blob->Size() > 0 ? blob->Size() : 0;
    const int32_t written = WriteI32(size);
    if (written == 0 || size == 0) return written;
    return written + WriteBytes(blob->Data(), size);
}

pStreamWriter::pStreamWriter(bStream* out, uint32_t type, uint32_t version)
    : header_{type, version, 0}, out_(out), headerOffset_(out ? out->Tell() : 0) {
    if (!out_ || out_->Write(&header_, kWrittenHeaderSize) != kWrittenHeaderSize) failed_ = true;
}

pStreamWriter::~pStreamWriter() {
    UpdateHeader();
}

int32_t pStreamWriter::WriteBytes(const void* src, int32_t n) {
    return Append(src, n);
}

// The first failure is sticky: every later call returns 0 and the stream gets no more body bytes.
// A short write is not added to bodyLength_, so the final header counts only complete appends.
int32_t pStreamWriter::Append(const void* src, int32_t n) {
    if (failed_ || n < 0 || !FitsInBody(bodyLength_, n)) {
        failed_ = true;
        return 0;
    }
    if (n == 0) return 0;
    if (out_->Write(src, static_cast<uint32_t>(n)) != static_cast<uint32_t>(n)) {
        failed_ = true;
        return 0;
    }
    bodyLength_ += static_cast<uint32_t>(n);
    return n;
}

void pStreamWriter::SetTypeVersion(uint32_t type, uint32_t version) {
    header_.type = type;
    header_.version = version;
}

void pStreamWriter::PutHeaderAt(const pStreamHeader& header, uint64_t offset) {
    if (!out_) return;
    if (!out_->Seek(offset) || out_->Write(&header, kWrittenHeaderSize) != kWrittenHeaderSize) failed_ = true;
    // Return to the end of the counted body, or the next Append would overwrite bytes already
    // written.
    if (!out_->Seek(headerOffset_ + kWrittenHeaderSize + bodyLength_)) failed_ = true;
}

// Here pos counts from the start of this record's body, not from the start of the stream.
void pStreamWriter::WriteHeaderAt(const pStreamHeader* header, uint64_t pos) {
    // A nested header always lies wholly inside what this record has written.
    if (!header || pos + kWrittenHeaderSize > bodyLength_) {
        failed_ = true;
        return;
    }
    PutHeaderAt(*header, headerOffset_ + kWrittenHeaderSize + pos);
}

void pStreamWriter::UpdateHeader() {
    header_.length = bodyLength_;
    PutHeaderAt(header_, headerOffset_);
}

// The child's header is itself body data of the outermost record. bodyStart_ is taken after
// appending it, so the header lies kWrittenHeaderSize before that position.
pStreamWChild::pStreamWChild(pStreamW* parent, uint32_t type, uint32_t version)
    : header_{type, version, 0}, parent_(parent), root_(parent ? parent->Root() : nullptr) {
    if (!root_ || parent_->Failed() ||
        root_->Append(&header_, kWrittenHeaderSize) != static_cast<int32_t>(kWrittenHeaderSize))
        Fail();
    else
        bodyStart_ = static_cast<uint64_t>(root_->Length());
}

pStreamWChild::~pStreamWChild() {
    UpdateHeader();
}

// Failing the outermost record as well makes Append refuse further bytes from any record nested in
// it.
void pStreamWChild::Fail() {
    failed_ = true;
    if (root_) root_->failed_ = true;
}

int32_t pStreamWChild::WriteBytes(const void* src, int32_t n) {
    // The outermost record's checks cover this one: its body holds this body.
    if (failed_ || n < 0 || root_->Append(src, n) != n) {
        Fail();
        return 0;
    }
    return n;
}

void pStreamWChild::SetTypeVersion(uint32_t type, uint32_t version) {
    header_.type = type;
    header_.version = version;
}

void pStreamWChild::WriteHeaderAt(const pStreamHeader* header, uint64_t pos) {
    if (failed_ || !header || pos + kWrittenHeaderSize > static_cast<uint64_t>(Length())) {
        Fail();
        return;
    }
    root_->WriteHeaderAt(header, bodyStart_ + pos);
}

// After a failure the header stays as last written, with length 0 if it was never updated.
void pStreamWChild::UpdateHeader() {
    if (failed_) return;
    header_.length = static_cast<uint32_t>(Length());
    root_->WriteHeaderAt(&header_, bodyStart_ - kWrittenHeaderSize);
}
