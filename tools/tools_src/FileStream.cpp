#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// A stream over a C runtime file that it owns. Peek, Read and Write move all `n` bytes or report 0;
// a short read leaves the position where it was.
class bStreamFile : public bStream {
public:
    bStreamFile(FILE* file, bool readOnly) : file_(file), readOnly_(readOnly) {}
    ~bStreamFile() override {
        if (mapped_) munmap(mapped_, mappedSize_);
        std::fclose(file_);
    }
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
        // What was mapped is the stream's content from then on (see BytesInMemory).
        if (mapped_) return mappedSize_;
        const off_t start = ftello(file_);
        last_ = kNone;
        fseeko(file_, 0, SEEK_END);
        const off_t end = ftello(file_);
        fseeko(file_, start, SEEK_SET);
        return end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    // A file opened for reading is mapped, not copied: a reader of a big project then holds its
    // bytes once, in the page cache, instead of a second time on the heap. Null for what cannot be
    // mapped (an empty file, a pipe, a file system without mappings); the reader then copies.
    const uint8_t* BytesInMemory() override {
        if (mapped_ || !readOnly_ || mapFailed_) return static_cast<const uint8_t*>(mapped_);
        struct stat info {};
        const int fd = fileno(file_);
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
            mapFailed_ = true;
            return nullptr;
        }
        void* bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes == MAP_FAILED) {
            mapFailed_ = true;
            return nullptr;
        }
        // Read once from start to end: pages behind the reader may go first when memory is short.
        madvise(bytes, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
        mapped_ = bytes;
        mappedSize_ = static_cast<size_t>(info.st_size);
        return static_cast<const uint8_t*>(mapped_);
    }
    // A big file's pages go back in steps as the reader passes them, so that a load holds the model
    // it builds and a window of the file, not the whole file besides.
    void PassedInMemory(uint64_t position) override {
        if (!mapped_) return;
        static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t end = std::min<uint64_t>(position, mappedSize_) / page * page;
        if (end < released_ + kReleaseStep) return;
        madvise(static_cast<uint8_t*>(mapped_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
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
    const bool readOnly_;
    static constexpr uint64_t kReleaseStep = 1 << 20;
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    uint64_t released_ = 0;  // the pages below have been given back
    bool mapFailed_ = false;
};

bStream* OpenFileStream(const char* path, const char* mode, bool readOnly, bool ownFile = false) {
    if (IsBlankText(path)) return nullptr;
    FILE* file = ownFile ? OpenOwnFile(path, mode) : OpenFile(path, mode);
    return file ? new bStreamFile(file, readOnly) : nullptr;
}

}  // namespace

bStream* CreatebStreamFileWrite(const char* path) {
    return OpenFileStream(path, "wb+", false);
}

bStream* CreatebStreamFileRead(const char* path) {
    return OpenFileStream(path, "rb", true);
}

bStream* CreatebStreamOwnFileRead(const char* path) {
    return OpenFileStream(path, "rb", true, true);
}

bStream* CreatebStreamFileTemp() {
    FILE* file = std::tmpfile();
    return file ? new bStreamFile(file, false) : nullptr;
}
