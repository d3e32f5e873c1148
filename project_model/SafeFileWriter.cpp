#include "project_model/SafeFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "project_model/SaveWay.h"
#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Follows every link of `path` to the file it finally names (a dangling link names the file to
// create); a path that is no link comes back unchanged. False, with `refused` the link, at a link
// that may not be followed (LinkMayBeFollowed).
bool ResolveLinks(const std::string& path, std::string* resolved, std::string* refused) {
    *resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(resolved->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (!LinkMayBeFollowed(resolved->c_str())) {
            *refused = *resolved;
            return false;
        }
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(resolved->c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) break;
        link.resize(static_cast<size_t>(n));
        if (link[0] == '/') {
            *resolved = link;
        } else {
            const size_t slash = resolved->rfind('/');
            *resolved = slash == std::string::npos ? link : resolved->substr(0, slash + 1) + link;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolderOf(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

SafeFileWriter::~SafeFileWriter() {
    Abandon();
}

void SafeFileWriter::Fail(const char* what) {
    if (!failed_) error_ = std::string(what) + ": " + std::strerror(errno);
    failed_ = true;
}

bool SafeFileWriter::Open(const char* path, size_t maxPath) {
    Abandon();
    failed_ = false;
    inPlace_ = false;
    whyInPlace_.clear();
    error_.clear();
    if (IsBlankText(path)) {
        error_ = "no file name";
        return false;
    }
    if (std::strlen(path) > maxPath) {
        error_ = "path too long";
        return false;
    }
    if (const char* refused = ownFile_ ? OwnFileRefusal(path) : nullptr) {
        TellOwnFileRefusal(path, refused);
        error_ = std::string(path) + " " + refused +
                 ": it is not written; remove it, or set TRELVO_HOME to a folder of your own";
        return false;
    }
    // Saving through a link replaces the file it points at; the link itself stays.
    std::string refused;
    if (!ResolveLinks(path, &target_, &refused)) {
        error_ = refused + " is a link of another user: it is not followed; remove it or save elsewhere";
        return false;
    }
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        error_ = target_ + " is not a regular file: remove it or save elsewhere";
        return false;
    }
    if (const char* refused = WriteRefusal(target_.c_str(), exists ? &existing : nullptr)) {
        error_ = target_ + " " + refused + ": it is not written; save elsewhere or under another name";
        return false;
    }
    const bool holdsSecret = HoldsSecret();
    if (exists && holdsSecret && existing.st_uid != geteuid()) {
        error_ = target_ +
                 " belongs to another user: a password is not saved into it, that user would own it; save "
                 "elsewhere or under another name";
        return false;
    }
    if (exists && access(target_.c_str(), W_OK) != 0) {
        Fail(("Can't open file " + target_).c_str());
        return false;
    }
    // A secret must not stay open to others in a file that used to hold none (they could read it, or
    // change the host it goes to), nor a file of the program's own writable by others.
    narrowedFrom_ = 0;
    takeAway_ = 0;
    if (exists && (existing.st_mode & TakenAway()) != 0) {
        takeAway_ = TakenAway();
        narrowedFrom_ = existing.st_mode & 07777;
        existing.st_mode &= ~takeAway_;
    }
    // The program's own files are its user's alone, whatever the umask.
    const mode_t newMode = ownFile_ ? newFileMode_ & 0600 : newFileMode_;
    StagingFile staging = OpenStagingFile(target_, exists ? &existing : nullptr, newMode);
    if (staging.fd < 0) {
        error_ = staging.error;
        return false;
    }
    writtenBackTo_ = 0;
    file_ = fdopen(staging.fd, "w+b");
    if (!file_) {
        Fail("cannot open the temporary file");
        close(staging.fd);
        unlink(staging.path.c_str());
        return false;
    }
    temp_ = staging.path;
    inPlace_ = staging.inPlace;
    whyInPlace_ = staging.whyInPlace;
    return true;
}

bool SafeFileWriter::Commit() {
    if (!file_) {
        if (error_.empty()) error_ = "file not open";
        return false;
    }
    if (!failed_ && std::fflush(file_) != 0) Fail("write failed");
    if (!failed_ && fsync(fileno(file_)) != 0) Fail("write failed");
    std::FILE* file = file_;
    file_ = nullptr;
    if (inPlace_) {
        // The others lose their access before the first byte of the secret is in the file.
        if (!failed_ && !WriteInPlace(fileno(file), target_, takeAway_, &error_)) failed_ = true;
        std::fclose(file);
        unlink(temp_.c_str());
        temp_.clear();
        if (!failed_) LogInPlaceSave();
        if (!failed_) LogNarrowedMode();
        return !failed_;
    }
    if (std::fclose(file) != 0) Fail("close failed");
    if (!failed_ && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail("cannot replace the file");
    // The rename itself lives in the folder: without this a power cut can bring the old file back.
    if (!failed_) SyncFolderOf(target_);
    if (failed_) {
        unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    LogNarrowedMode();
    return true;
}

void SafeFileWriter::LogNarrowedMode() const {
    // A file of the program's own is replaced whole: nothing others wrote into it is used.
    if (narrowedFrom_ == 0 || !HoldsSecret()) return;
    char line[1024];
    FormatText(
        line, sizeof line,
        "%s holds a password now: group and others may no longer read or write it (mode %04o, was %04o)",
        PeerText(target_).c_str(), static_cast<unsigned>(narrowedFrom_ & ~takeAway_),
        static_cast<unsigned>(narrowedFrom_));
    // The program's own file may have been told with the mode its reader left: this is the one it ends with.
    if (ownFile_)
        TellOwnFileNotice(line);
    else if (AppMsgLog* log = ApplicationMsgLog())
        log->Printf(5, "SafeFileWriter", "%s", line);
}

void SafeFileWriter::LogInPlaceSave() const {
    if (AppMsgLog* log = ApplicationMsgLog())
        log->Printf(5, "SafeFileWriter", "%s written in place, after a back-up of its old contents: %s",
                    target_.c_str(), whyInPlace_.c_str());
}

void SafeFileWriter::Abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

uint32_t SafeFileWriter::Peek(void* dst, uint32_t n) {
    const uint64_t at = Tell();
    const uint32_t got = Read(dst, n);
    Seek(at);
    return got;
}

uint32_t SafeFileWriter::Read(void* dst, uint32_t n) {
    if (!file_ || n == 0) return 0;
    std::fseek(file_, 0, SEEK_CUR);
    return std::fread(dst, n, 1, file_) == 1 ? n : 0;
}

uint32_t SafeFileWriter::Write(const void* src, uint32_t n) {
    if (!file_ || n == 0) return 0;
    std::fseek(file_, 0, SEEK_CUR);
    if (std::fwrite(src, n, 1, file_) != 1) {
        Fail("write failed");
        return 0;
    }
    StartWriteBack();
    return n;
}

void SafeFileWriter::StartWriteBack() {
    // The disk starts on what is written while the rest is still being made, so that the sync at
    // the commit waits only for the last stretch. A hint only: the sync is what makes it safe.
    constexpr off_t kWriteBackStep = off_t{4} << 20;
    const off_t at = ftello(file_);
    if (at < 0 || at - writtenBackTo_ < kWriteBackStep) return;
    if (std::fflush(file_) != 0) {
        Fail("write failed");
        return;
    }
    sync_file_range(fileno(file_), writtenBackTo_, at - writtenBackTo_, SYNC_FILE_RANGE_WRITE);
    writtenBackTo_ = at;
}

bool SafeFileWriter::Seek(uint64_t pos) {
    if (!file_ || pos > static_cast<uint64_t>(INT64_MAX)) return false;
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) {
        Fail("seek failed");
        return false;
    }
    return true;
}

uint64_t SafeFileWriter::Tell() {
    if (!file_) return 0;
    const off_t pos = ftello(file_);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

uint64_t SafeFileWriter::Size() {
    if (!file_) return 0;
    const off_t at = ftello(file_);
    fseeko(file_, 0, SEEK_END);
    const off_t end = ftello(file_);
    fseeko(file_, at, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}
