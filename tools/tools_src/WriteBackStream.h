#pragma once
// A write buffer in front of another stream. Record writers seek back to patch each record's header;
// on a file stream every seek flushes, so each small record would cost a system call. Here the last
// `window` bytes written stay in memory: writes and patches inside them are memory copies, and the
// target sees large writes, plus a seek for a patch that lies further back.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tools/tools_src/ByteStream.h"

class WriteBackStream : public bStream {
public:
    explicit WriteBackStream(bStream* target, size_t window = size_t{1} << 20);
    ~WriteBackStream() override;  // flushes; call Flush() first to learn whether that worked
    WriteBackStream(const WriteBackStream&) = delete;
    WriteBackStream& operator=(const WriteBackStream&) = delete;

    // Hands the buffered bytes to the target; false when it did not take them all (then, and after,
    // every write returns 0).
    bool Flush();

    uint32_t Peek(void* dst, uint32_t n) override;
    uint32_t Read(void* dst, uint32_t n) override;
    uint32_t Write(const void* src, uint32_t n) override;
    bool Seek(uint64_t pos) override;
    uint64_t Tell() override { return start_ + cursor_; }
    uint64_t Size() override;

private:
    bStream* target_;
    const size_t window_;
    // The bytes from target position start_ on, not yet handed over: the first `filled_` of them.
    std::unique_ptr<uint8_t[]> buffer_;
    size_t filled_ = 0;
    uint64_t start_;
    size_t cursor_ = 0;  // the write position inside buffer_
    bool failed_ = false;
};
