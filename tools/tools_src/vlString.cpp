/*
 * Keeps a heap copy of a text whose size_ includes the terminator, and moves it to and from a
 * typed record. The constructors leave text_ non-null, which Equals and Write rely on.
 */
#include "tools/tools_src/vlString.h"

#include <cstring>

namespace {
constexpr uint32_t kStringRecordType = 100;
constexpr uint32_t kStringRecordVersion = 100;
}  // namespace

vlString::vlString(const char* text) {
    Assign(text ? text : "");
}

vlString::vlString(pStreamR* parent) {
    pStreamR record(parent);
    uint32_t size = 0;
    // The stored size counts the terminator; a size that runs past the record gives an empty text.
    if (record.Read32(&size) && size >= 1 && size <= record.Remaining()) {
        text_.reset(new char[size]);
        record.ReadBytes(text_.get(), static_cast<int32_t>(size));
        // The stored bytes may lack a terminator or hold an earlier zero, so one is forced and the
        // size is measured again.
        text_[size - 1] = 0;
        size_ = static_cast<uint32_t>(std::strlen(text_.get())) + 1;
        return;
    }
    Assign("");
}

void vlString::Assign(const char* text) {
    if (!text || text == text_.get()) return;
    const size_t size = std::strlen(text) + 1;
    // Copied before the old buffer is released, since text may point into it.
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    text_ = std::move(copy);
    size_ = static_cast<uint32_t>(size);
}

bool vlString::Equals(const char* text) const {
    return text && std::strcmp(text_.get(), text) == 0;
}

bool vlString::Equals(const vlString* other) const {
    return other && Equals(other->Text());
}

void vlString::Write(pStreamW* parent) const {
    pStreamWChild record(parent, kStringRecordType, kStringRecordVersion);
    record.WriteU32(size_);
    record.WriteBytes(text_.get(), static_cast<int32_t>(size_));
}
