#include "tools/tools_src/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/TextBasics.h"

namespace {

bool IsDirectorySeparator(char c) {
    return c == '/' || c == '\\';
}

std::string ExecutablePath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = 0;
    return path;
}

// Taken once before main runs, so that growth is measured from the start.
const int64_t kPrivateBytesAtStart = PrivateBytesNow();

}  // namespace

bool CreateDirectories(const char* path) {
    if (!path) return false;
    std::string text = path;
    size_t end = text.size();
    while (end > 0 && !IsDirectorySeparator(text[end - 1])) --end;
    const std::string directory = text.substr(0, end);
    for (size_t i = 0; i < directory.size(); ++i) {
        if (!IsDirectorySeparator(directory[i]) || i == 0) continue;
        const std::string level = directory.substr(0, i);
        if (DirectoryExists(level.c_str())) continue;
        if (mkdir(level.c_str(), 0777) != 0 && !(errno == EEXIST && DirectoryExists(level.c_str())))
            return false;
    }
    return true;
}

bool FileExists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

bool DirectoryExists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    if (mode[0] != 'r' || std::strchr(mode, '+')) return std::fopen(path, mode);
    const int fd = OpenFileForReading(path);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (!file) {
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return file;
}

namespace {

// Opens without blocking (a FIFO in a file's place would wait for its other end for ever), refuses
// what is not a regular file, then makes the descriptor blocking again; -1 with errno set.
int OpenRegularFile(const char* path, int flags, mode_t mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int failure = errno;
        close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenFileForReading(const char* path) {
    return OpenRegularFile(path, O_RDONLY, 0);
}

bool LinkMayBeFollowed(const char* path) {
    struct stat info {};
    if (!path || lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    return info.st_uid == geteuid() || info.st_uid == 0;
}

int OpenFileForWriting(const char* path, bool mustBeNew, unsigned mode) {
    const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW | (mustBeNew ? O_EXCL : 0),
                                   static_cast<mode_t>(mode));
    if (fd >= 0 && !mustBeNew && ftruncate(fd, 0) != 0) {
        const int failure = errno;
        close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

FILE* OpenStreamForWriting(const char* path) {
    const int fd = OpenFileForWriting(path, false);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return file;
}

bool FileWriteTime(SYSTEMTIME* out, const char* path) {
    struct stat info;
    if (!path || stat(path, &info) != 0) {
        GetLocalTimeNow(out);
        return false;
    }
    const int64_t ms = int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1000000;
    return FileTimeToSystemTime(FileTimeFromUnixMs(ms), out);
}

const char* ExePathPart(uint32_t parts) {
    static const std::string executable = ExecutablePath();
    thread_local char buffer[4096];
    PathParts split(executable.c_str(), 0);
    std::string text;
    const char* home = std::getenv("TRELVO_HOME");
    if (home && *home && (parts & (PathParts::kDrive | PathParts::kDirectory))) {
        std::string directory = home;
        if (!IsDirectorySeparator(directory.back())) directory += '/';
        if (parts & PathParts::kDirectory) text = directory;
        text += split.ComposeText(parts & (PathParts::kFileName | PathParts::kExtension));
    } else {
        text = split.ComposeText(parts);
    }
    return CopyText(buffer, text.c_str());
}

int64_t PrivateBytesNow() {
    // Private clean and dirty pages of every mapping, in kB.
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    int64_t kilobytes = 0;
    bool found = false;
    while (std::getline(rollup, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            kilobytes += std::strtoll(line.c_str() + 14, nullptr, 10);
            found = true;
        }
    }
    return found ? kilobytes * 1024 : 0;
}

int64_t PrivateBytesSinceStart() {
    return PrivateBytesNow() - kPrivateBytesAtStart;
}
