#include "project_model/SaveWay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tools_src/FileUtils.h"

namespace {

// Read from /proc: setting the mask to read it back would race with other threads creating files.
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
}

std::string TempFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A file beside `target` if the folder allows it, else one in the temporary folder.
int MakeNearbyFile(const std::string& target, const char* suffix, std::string* path) {
    *path = target + suffix + "XXXXXX";
    int fd = mkostemp(path->data(), O_CLOEXEC);
    if (fd >= 0) return fd;
    *path = TempFolder() + "/" + FileName(target) + suffix + "XXXXXX";
    fd = mkostemp(path->data(), O_CLOEXEC);
    if (fd < 0) path->clear();
    return fd;
}

// A replaced file keeps its owner, group and permissions; a new one follows the umask. Owner first:
// a change of owner clears the set-id bits.
bool GiveTargetsOwnerAndMode(int fd, const struct stat& existing) {
    struct stat made {};
    if (fstat(fd, &made) != 0) return false;
    if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    return fchmod(fd, existing.st_mode & 07777) == 0;
}

}  // namespace

bool CopyFileBytes(int from, int to) {
    if (lseek(from, 0, SEEK_SET) < 0) return false;
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(to, buffer + done, static_cast<size_t>(got - done), at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
            at += put;
        }
    }
    return ftruncate(to, at) == 0 && fsync(to) == 0;
}

StagingFile OpenStagingFile(const std::string& target, const struct stat* existing, mode_t newFileMode) {
    StagingFile staging;
    staging.path = target + ".tmpXXXXXX";
    staging.fd = mkostemp(staging.path.data(), O_CLOEXEC);
    if (staging.fd >= 0) {
        if (!existing) {
            fchmod(staging.fd, newFileMode & 0777 & ~CurrentUmask());
            return staging;
        }
        if (GiveTargetsOwnerAndMode(staging.fd, *existing)) return staging;
        staging.whyInPlace = "a new file could not keep its owner and group";
        close(staging.fd);
        unlink(staging.path.c_str());
    } else {
        if (!existing) {
            staging.error = ErrnoText("cannot create a file in the target folder");
            staging.path.clear();
            return staging;
        }
        staging.whyInPlace = "the folder does not let this user create files";
    }
    // The bytes wait in the temporary folder, or beside the target where that folder takes no file
    // and the target's own one does (a new file there could not keep the owner, yet it can be made).
    staging.inPlace = true;
    staging.path = TempFolder() + "/trelvo-saveXXXXXX";
    staging.fd = mkostemp(staging.path.data(), O_CLOEXEC);
    if (staging.fd >= 0) return staging;
    const std::string tempError = ErrnoText("cannot create a temporary file in " + TempFolder());
    staging.path = target + ".tmpXXXXXX";
    staging.fd = mkostemp(staging.path.data(), O_CLOEXEC);
    if (staging.fd < 0) {
        staging.error = tempError + ", nor beside the file (set TMPDIR to a folder you may write)";
        staging.path.clear();
    }
    return staging;
}

bool WriteInPlace(int stagingFd, const std::string& target, mode_t takeAway, std::string* error) {
    // Opened again after the checks of the save's start: what stands at the name now is checked too.
    const int fd = OpenFileForUpdate(target.c_str());
    if (fd < 0) {
        *error = ErrnoText("Can't open file");
        return false;
    }
    struct stat opened {};
    if (takeAway != 0 && (fstat(fd, &opened) != 0 || fchmod(fd, opened.st_mode & 07777 & ~takeAway) != 0)) {
        *error = ErrnoText("cannot take the access of group and others away, nothing was written");
        close(fd);
        return false;
    }
    std::string backupPath;
    const int backup = MakeNearbyFile(target, "~", &backupPath);
    if (backup < 0) {
        *error = ErrnoText("cannot make a back-up of the old contents");
        close(fd);
        return false;
    }
    bool done = false;
    if (!CopyFileBytes(fd, backup)) {
        *error = ErrnoText("cannot make a back-up of the old contents");
    } else if (CopyFileBytes(stagingFd, fd)) {
        done = true;
    } else {
        *error = ErrnoText("write failed");
        if (CopyFileBytes(backup, fd)) {
            *error += "; the old contents were put back";
        } else {
            *error += "; the old contents are in " + backupPath;
            backupPath.clear();  // the only good copy: keep it
        }
    }
    close(backup);
    if (!backupPath.empty()) unlink(backupPath.c_str());
    if (close(fd) != 0 && done) {
        *error = ErrnoText("write failed");
        done = false;
    }
    return done;
}
