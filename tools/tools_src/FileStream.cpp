#include <sys/types.h>

#include <cstdio>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// A stream over a C runtime file that it owns. Peek, Read and Write move all `n` bytes or report 0;
// a short read leaves the position where it was.
class bStreamFile : public bStream {
public:
    explicit bStreamFile(FILE* file) : file_(file) {}
    ~bStreamFile() override { std::fclose(file_); }
    bStreamFile(const bStreamFile&) = delete;
    bStreamFile& operator=(const bStreamFile&) = delete;

    uint32_t Peek(void* dst, uint32_t n) override {
        const off_t start = ftello(file_);
        const uint32_t count = Read(dst, n);
        fseeko(file_, start, SEEK_SET);
        last_ = kNone;
        return count;
    }
    uint32_t Read(void* dst, uint32_t n) override {
        if (n == 0) return 0;
        const off_t start = ftello(file_);
        SwitchTo(kReading);
        if (std::fread(dst, n, 1, file_) == 1) return n;
        std::clearerr(file_);
        fseeko(file_, start, SEEK_SET);
        last_ = kNone;
        return 0;
    }
    uint32_t Write(const void* src, uint32_t n) override {
        if (n == 0) return 0;
        SwitchTo(kWriting);
        return std::fwrite(src, n, 1, file_) == 1 ? n : 0;
    }
    bool Seek(uint64_t pos) override {
        last_ = kNone;
        return pos <= static_cast<uint64_t>(INT64_MAX) &&
               fseeko(file_, static_cast<off_t>(pos), SEEK_SET) == 0;
    }
    uint64_t Tell() override {
        const off_t pos = ftello(file_);
        return pos < 0 ? 0 : static_cast<uint64_t>(pos);
    }
    uint64_t Size() override {
        const off_t start = ftello(file_);
        last_ = kNone;
        fseeko(file_, 0, SEEK_END);
        const off_t end = ftello(file_);
        fseeko(file_, start, SEEK_SET);
        return end < 0 ? 0 : static_cast<uint64_t>(end);
    }

private:
    enum Direction { kNone, kReading, kWriting };
    // The C runtime needs a positioning call between a write and a read on one file.
    void SwitchTo(Direction next) {
        if (last_ != next && last_ != kNone) fseeko(file_, 0, SEEK_CUR);
        last_ = next;
    }

    FILE* file_;
    Direction last_ = kNone;
};

bStream* OpenFileStream(const char* path, const char* mode) {
    if (IsBlankText(path)) return nullptr;
    FILE* file = std::fopen(path, mode);
    return file ? new bStreamFile(file) : nullptr;
}

}  // namespace

bStream* CreatebStreamFileWrite(const char* path) {
    return OpenFileStream(path, "wb+");
}

bStream* CreatebStreamFileRead(const char* path) {
    return OpenFileStream(path, "rb");
}

bStream* CreatebStreamFileTemp() {
    FILE* file = std::tmpfile();
    return file ? new bStreamFile(file) : nullptr;
}
