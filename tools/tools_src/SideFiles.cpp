/*
 * Reads, writes, measures and deletes whole files beside the program. Each call first turns the
 * bare name into a path; a rejected name gives an empty path, which then takes the same error
 * route as a file that fails to open or delete. No file stays open between calls.
 */
#include "tools/tools_src/SideFiles.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tools/tools_src/FileUtils.h"

namespace {

// Empty when the name is not a plain file name.
std::string SideFilePath(const char* name) {
    // Separators and colons are refused anywhere in the name, so the result cannot leave the
    // folder: "a/b" gives an empty path, while "cache" gives cache.bin.
    if (!name || !*name || std::strpbrk(name, "/\\:") || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return std::string();
    return std::string(ExePathPart(3)) + name + ".bin";
}

void SetError(const char** err, const char* text) {
    if (err) *err = text;
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

}  // namespace

int32_t BinFileSize(const char* name) {
    const std::string path = SideFilePath(name);
    std::unique_ptr<FILE, FileCloser> file(path.empty() ? nullptr : OpenOwnFile(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file.get());
    // A file too large for int32_t is reported as -1, just like one that cannot be opened.
    return size < 0 || size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

int32_t BinFileRead(const char* name, uint8_t* buf, int32_t max, const char** err) {
    const std::string path = SideFilePath(name);
    std::unique_ptr<FILE, FileCloser> file(path.empty() ? nullptr : OpenOwnFile(path.c_str(), "rb"));
    if (!file) {
        SetError(err, "Cannot open file for reading");
        return -1;
    }
    // Tested after opening, so a missing file still gives -1 even when no bytes are wanted.
    if (!buf || max <= 0) return 0;
    return static_cast<int32_t>(std::fread(buf, 1, static_cast<size_t>(max), file.get()));
}

bool BinFileWrite(const char* name, const uint8_t* data, int32_t len, const char** err) {
    const std::string path = SideFilePath(name);
    // The program's folder may be shared: a link there must not choose where the bytes go.
    FILE* file = path.empty() ? nullptr : OpenOwnFile(path.c_str(), "wb");
    if (!file) {
        SetError(err, "Cannot open file for writing");
        return false;
    }
    // Null data or a length of zero or less leaves an empty file, as "wb" has already truncated
    // it.
    const size_t wanted = data && len > 0 ? static_cast<size_t>(len) : 0;
    // The result is kept rather than returned at once, so the file is closed even after a short
    // write.
    const bool written = std::fwrite(data, 1, wanted, file) == wanted;
    // A full disk shows only at the flush: a cache cut short must not count as saved.
    if (std::fclose(file) != 0 || !written) {
        SetError(err, "Error writing file");
        return false;
    }
    return true;
}

bool BinFileDelete(const char* name, const char** err) {
    const std::string path = SideFilePath(name);
    if (path.empty() || std::remove(path.c_str()) != 0) {
        SetError(err, "Error deleting file");
        return false;
    }
    return true;
}
