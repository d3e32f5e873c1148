#pragma once
// A text that is also a Blob of its bytes with the terminator, stored as a record of type 100.

#include <cstdint>
#include <memory>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/RecordStream.h"

class vlString : public Blob {
public:
    explicit vlString(const char* text);
    // Reads the record that Write produces at the parent's cursor; an empty text when there is none.
    explicit vlString(pStreamR* parent);

    const uint8_t* Data() const override { return reinterpret_cast<const uint8_t*>(text_.get()); }
    // The text's length + 1.
    int32_t Size() const override { return static_cast<int32_t>(size_); }
    const char* Text() const { return text_.get(); }

    void Assign(const char* text);
    bool Equals(const char* text) const;
    bool Equals(const vlString* other) const;
    // Writes a child record of type 100, version 100: u32 size, then the text and its terminator.
    void Write(pStreamW* parent) const;

private:
    std::unique_ptr<char[]> text_;
    uint32_t size_ = 0;
};
