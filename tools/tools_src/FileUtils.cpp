#include "tools/tools_src/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/PeerText.h"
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

bool CreateDirectories(const char* path, unsigned mode) {
    if (!path) return false;
    std::string text = path;
    size_t end = text.size();
    while (end > 0 && !IsDirectorySeparator(text[end - 1])) --end;
    const std::string directory = text.substr(0, end);
    for (size_t i = 0; i < directory.size(); ++i) {
        if (!IsDirectorySeparator(directory[i]) || i == 0) continue;
        const std::string level = directory.substr(0, i);
        if (!DirectoryExists(level.c_str())) {
            // A folder made in another user's folder would be in their hands.
            const size_t slash = level.find_last_of("/\\");
            if (slash != std::string::npos && slash > 0 && IsOthersFolder(level.substr(0, slash).c_str())) {
                errno = EACCES;
                return false;
            }
            if (mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 &&
                !(errno == EEXIST && DirectoryExists(level.c_str())))
                return false;
        }
        // Another user's link on the way would choose where the folders and files below go.
        if (!LinkMayBeFollowed(level.c_str())) {
            errno = EACCES;
            return false;
        }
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

int CloseFailing(int fd, int failure) {
    close(fd);
    errno = failure;
    return -1;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool OthersMayWrite(const struct stat& folder) {
    return (folder.st_mode & S_IWOTH) != 0;
}

bool IsOwnOrRoots(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

enum class Make { kNew, kNewOrExisting, kExisting };

// The one way this program opens a file for writing: never through a link in the last part of the
// path, only a regular file, a new one only with O_EXCL (so that nothing planted at the name in the
// meantime is taken for it), and an existing one only when WriteRefusal lets it.
int OpenForWriting(const char* path, int access, Make make, mode_t mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (WriteRefusal(path, nullptr)) {
        errno = EACCES;
        return -1;
    }
    const int flags = access | O_NOFOLLOW;
    // A name that goes between the two opens is tried again; after that its race is told as it stands.
    for (int tries = 0; tries < 3; ++tries) {
        if (make != Make::kExisting) {
            const int fd = OpenRegularFile(path, flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST || make == Make::kNew) return fd;
        }
        const int fd = OpenRegularFile(path, flags, 0);
        if (fd < 0) {
            if (errno == ENOENT && make != Make::kExisting) continue;
            return -1;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0) return CloseFailing(fd, errno);
        if (WriteRefusal(path, &info)) return CloseFailing(fd, EACCES);
        return fd;
    }
    return -1;
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    const bool both = std::strchr(mode, '+') != nullptr;
    int fd = -1;
    if (mode[0] == 'r' && !both) {
        fd = OpenFileForReading(path);
    } else if (mode[0] == 'r') {
        fd = OpenFileForUpdate(path);
    } else if (mode[0] == 'w') {
        fd = OpenForWriting(path, both ? O_RDWR : O_WRONLY, Make::kNewOrExisting, 0666);
        if (fd >= 0 && ftruncate(fd, 0) != 0) fd = CloseFailing(fd, errno);
    } else if (mode[0] == 'a') {
        fd = OpenForWriting(path, (both ? O_RDWR : O_WRONLY) | O_APPEND, Make::kNewOrExisting, 0666);
    } else {
        errno = EINVAL;
    }
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (!file) CloseFailing(fd, errno);
    return file;
}

int OpenFileForReading(const char* path) {
    return OpenRegularFile(path, O_RDONLY, 0);
}

bool LinkMayBeFollowed(const char* path) {
    struct stat info {};
    if (!path || lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    return IsOwnOrRoots(info.st_uid);
}

bool IsOthersFolder(const char* folder) {
    struct stat info {};
    if (!folder || !LinkMayBeFollowed(folder)) return true;
    return stat(folder, &info) == 0 && !IsOwnOrRoots(info.st_uid);
}

namespace {

// Each folder on the way to the file, from the top: another user's link there chooses where the
// file goes, and a folder another user made in a folder everyone may write holds whatever they put
// below it, however deep. A relative path is taken from the current folder.
const char* FolderRefusal(const std::string& folderPath) {
    std::string path = folderPath;
    if (path.empty() || path[0] != '/') {
        char current[4096];
        if (!getcwd(current, sizeof current)) return nullptr;  // the open tells what is wrong
        path = std::string(current) + "/" + path;
    }
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string level = path.substr(0, end);
        if (!LinkMayBeFollowed(level.c_str())) return "is in a folder reached through a link of another user";
        struct stat folder {};
        if (stat(level.c_str(), &folder) != 0) return nullptr;
        struct stat above {};
        if (!IsOwnOrRoots(folder.st_uid) && stat((level + "/..").c_str(), &above) == 0 &&
            OthersMayWrite(above))
            return "is in or below a folder that another user made in a folder everyone may write";
        if (end == std::string::npos) return nullptr;
    }
}

// True when the group is its owner's private group: it bears the owner's name, is the owner's own
// group in the user database and has no other member. On a umask 002 system every file the user
// makes is writable by that group, which is the user alone.
bool IsOwnersPrivateGroup(uid_t owner, gid_t group) {
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* found = nullptr;
    if (getpwuid_r(owner, &user, buffer.data(), buffer.size(), &found) != 0 || !found || user.pw_gid != group)
        return false;
    const std::string name = user.pw_name;
    std::vector<char> groupBuffer(16384);
    struct group entry {};
    struct group* groupFound = nullptr;
    if (getgrgid_r(group, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || !groupFound ||
        name != entry.gr_name)
        return false;
    for (char** member = entry.gr_mem; member && *member; ++member)
        if (name != *member) return false;
    return true;
}

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Whether users other than the file's owner may write it: all may, or its group may and that group
// is not the owner's private group.
bool OthersMayWriteFile(const struct stat& file) {
    if ((file.st_mode & S_IWOTH) != 0) return true;
    return (file.st_mode & S_IWGRP) != 0 && !IsOwnersPrivateGroup(file.st_uid, file.st_gid);
}

// What stops a file this program keeps for itself, by the status of the file it opens (`shared`:
// its folder is one others may write).
const char* OwnFileStatusRefusal(const struct stat& file, bool shared) {
    if (!S_ISREG(file.st_mode)) return "is not a regular file";
    if (!IsOwnOrRoots(file.st_uid)) return "belongs to another user";
    if (shared && file.st_nlink > 1) return "has a second name (a hard link) in a folder others may write";
    // Root's file: only root can take the others' write access away.
    if (file.st_uid != geteuid() && OthersMayWriteFile(file)) return kOthersMayWriteRefusal;
    return nullptr;
}

// Takes the access `takeAway` (the write access of group and others, or all of theirs from a secret)
// from the open file when it has any; false when others than the owner may still write it. `tell`: a
// file whose contents will be used says so.
bool TakeOthersAccess(const char* path, int fd, const struct stat& file, mode_t takeAway, bool tell) {
    const mode_t was = file.st_mode & 07777;
    if ((was & takeAway) == 0) return true;
    const mode_t now = was & ~takeAway;
    if (file.st_uid == geteuid() && fchmod(fd, now) == 0) {
        if (tell) TellOwnFileMended(path, was, now);
        return true;
    }
    return !OthersMayWriteFile(file);
}

bool InSharedFolder(const char* path) {
    struct stat folder {};
    return stat(FolderOf(path).c_str(), &folder) != 0 || OthersMayWrite(folder);
}

int TellAndRefuse(const char* path, const char* why) {
    TellOwnFileRefusal(path, why);
    errno = EACCES;
    return -1;
}

// The open file is checked again: what stands at the name may have changed since the check of the
// path. The access `takeAway` of group and others is taken from this very file, so what is read
// next is what nobody else may change any more. `tell`: a refusal, and the access taken, are told (a
// file that is read); otherwise they are left to the caller.
int CheckOpenOwnFile(const char* path, int fd, mode_t takeAway, bool tell, const char** refusedOut) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return CloseFailing(fd, errno);
    const char* refused = OwnFileStatusRefusal(info, InSharedFolder(path));
    if (!refused && !TakeOthersAccess(path, fd, info, takeAway, tell)) refused = kOthersMayWriteRefusal;
    if (refused) {
        close(fd);
        if (refusedOut) *refusedOut = refused;
        if (tell) TellOwnFileRefusal(path, refused);
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

const char* WriteRefusal(const char* path, const struct stat* existing) {
    if (!path) return nullptr;
    const std::string folderPath = FolderOf(path);
    if (const char* refused = FolderRefusal(folderPath)) return refused;
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0) return nullptr;  // the open tells what is wrong
    if (!existing || !OthersMayWrite(folder)) return nullptr;
    if (!IsOwnOrRoots(existing->st_uid) && existing->st_uid != folder.st_uid)
        return "belongs to another user in a folder everyone may write";
    if (existing->st_nlink > 1) return "has a second name (a hard link) in a folder everyone may write";
    return nullptr;
}

const char* WhyNotWrittenThere(const char* path) {
    struct stat there {};
    if (!path) return nullptr;
    if (lstat(path, &there) != 0) return WriteRefusal(path, nullptr);
    if (S_ISLNK(there.st_mode)) return "is a link: it is not written through";
    if (!S_ISREG(there.st_mode)) return "is not a regular file";
    return WriteRefusal(path, &there);
}

const char* OwnFileRefusal(const char* path) {
    if (!path) return nullptr;
    const std::string folderPath = FolderOf(path);
    if (const char* refused = FolderRefusal(folderPath)) return refused;
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0) return nullptr;  // the open tells what is wrong
    if (!IsOwnOrRoots(folder.st_uid)) return "is in a folder of another user";
    const bool shared = OthersMayWrite(folder);
    struct stat there {};
    if (lstat(path, &there) != 0) return nullptr;  // nothing there yet
    if (S_ISLNK(there.st_mode)) {
        if (shared) return "is a link in a folder others may write";
        if (!IsOwnOrRoots(there.st_uid)) return "is a link of another user";
        if (stat(path, &there) != 0) return nullptr;
    }
    return OwnFileStatusRefusal(there, shared);
}

const char* const kOthersMayWriteRefusal = "may be written by other users than its owner";
const char* const kUnreachableRefusal = "cannot be read by this user";

namespace {

bool OnReadOnlyFileSystem(const char* path) {
    struct statvfs fileSystem {};
    return statvfs(path, &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0;
}

bool StartsWithFolder(const std::string& path, std::string folder) {
    if (folder.empty()) return false;
    if (!IsDirectorySeparator(folder.back())) folder += '/';
    return path.rfind(folder, 0) == 0;
}

// The folder of the user's configuration, where the key and the registry store live.
std::string ConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
    return "";
}

// How the user moves the program's own file at `path` to a folder of their own: the setting that
// chooses where it lives (the program's home for its settings, logs and values; the configuration
// folder for the key and the registry store).
std::string WhatMovesOwnFile(const char* path) {
    const std::string text = path;
    const std::string config = ConfigFolder();
    // Checked first: the program's home may be the configuration folder itself.
    if (!config.empty() && StartsWithFolder(text, config + "/quendrix"))
        return "set XDG_CONFIG_HOME to a folder of your own, or TRELVO_REGISTRY to a store of your own";
    if (!config.empty() && StartsWithFolder(text, config + "/trelvo"))
        return "set XDG_CONFIG_HOME to a folder of your own";
    if (StartsWithFolder(text, ExePathPart(3))) return "set TRELVO_HOME to a folder of your own";
    return "";
}

std::string OwnerName(uid_t owner) {
    if (const passwd* user = getpwuid(owner); user && user->pw_name) return PeerText(user->pw_name);
    return "user " + std::to_string(owner);
}

// How the user mends what stops a file of the program's own, by why it is refused.
std::string OwnFileMend(const char* path, const char* why, const std::string& shown) {
    if (std::strcmp(why, kOthersMayWriteRefusal) != 0) {
        const std::string moves = WhatMovesOwnFile(path);
        return moves.empty() ? "remove it" : "remove it, or " + moves;
    }
    // Not even its owner can change a mode there.
    if (OnReadOnlyFileSystem(path))
        return "its file system is read-only, so its mode cannot be changed here: its owner can take their "
               "write access away (chmod go-w) where it is mounted writable, or use a copy in a folder of "
               "your own";
    return "its owner can take their write access away: chmod go-w " + shown;
}

}  // namespace

std::string AccessFailureText(const char* path, const char* failed, int error) {
    const std::string shown = PeerText(path ? path : "");
    std::string text = shown + " " + failed + " (" + SystemErrorText(static_cast<uint32_t>(error)) + ")";
    if (!path) return text;
    const std::string moves = WhatMovesOwnFile(path);
    // What stops this user: the file, or the first folder on its way that is not theirs.
    std::string stopper = path;
    struct stat info {};
    bool found = lstat(path, &info) == 0 && info.st_uid != geteuid();
    while (!found && error == EACCES) {
        const std::string folder = FolderOf(stopper);
        if (folder == stopper || stat(folder.c_str(), &info) != 0) break;
        stopper = folder;
        found = info.st_uid != geteuid();
        if (folder == "/" || folder == ".") break;
    }
    if (error == EROFS || (error == EACCES && OnReadOnlyFileSystem(FolderOf(path).c_str())))
        return text + "; its file system is read-only" +
               (moves.empty() ? "" : ": " + moves + " that you may write");
    if ((error != EACCES && error != EPERM) || !found) return text + (moves.empty() ? "" : "; " + moves);
    char mode[32];
    std::snprintf(mode, sizeof mode, " (mode %04o)", static_cast<unsigned>(info.st_mode & 07777));
    const bool folder = S_ISDIR(info.st_mode);
    text += ": " + (stopper == path ? std::string("it") : (folder ? "the folder " : "") + PeerText(stopper)) +
            " belongs to " + OwnerName(info.st_uid) + mode;
    if (info.st_uid == 0)
        return text + ", as a run with sudo leaves it; give it back: sudo chown " + (folder ? "-R " : "") +
               "\"$USER\" " + PeerText(stopper);
    return text + "; its owner can give it to you" + (moves.empty() ? "" : ", or " + moves);
}

void TellOwnFileRefusal(const char* path, const char* why) {
    if (!path || !why) return;
    const std::string shown = PeerText(path);
    TellOwnFileNotice(shown + " " + why + ": it is neither read nor written; " +
                      OwnFileMend(path, why, shown));
}

void TellOwnFileMended(const char* path, unsigned was, unsigned now) {
    if (!path) return;
    const unsigned taken = was & ~now;
    const bool written = (taken & kOthersWrite) != 0;
    const bool read = (taken & (S_IRGRP | S_IROTH)) != 0;
    char modes[64];
    std::snprintf(modes, sizeof modes, "(mode %04o, now %04o)", was, now);
    TellOwnFileNotice(PeerText(path) + " could be " +
                      (read && written ? "read and written"
                       : read          ? "read"
                                       : "written") +
                      " by its group or others " + modes + ": that access is taken away" +
                      (written ? "; check that it holds what you set" : ""));
}

namespace {

// The first entry of an open folder that another user may have put there while they could write it
// (a link, a second name, anything but a file or folder, what belongs to them); "" when none. While
// the folder stays open to them, the owner rule refuses each of these; a folder closed over one would
// let the program take it.
std::string EntryOthersMayHavePut(int folderFd) {
    const int copy = dup(folderFd);
    DIR* folder = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!folder) {
        if (copy >= 0) close(copy);
        return ".";  // unknown: not taken as clean
    }
    std::string found;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode) ||
            !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) ||
            (S_ISREG(info.st_mode) && info.st_nlink > 1) || !IsOwnOrRoots(info.st_uid)) {
            found = name;
            break;
        }
    }
    closedir(folder);
    return found;
}

// An own folder that stood already, made by an older version as the umask said, loses the write access
// of its group and others as its files do, unless it holds what they may have put there; what stays
// open is told with what would close it.
void NarrowOwnFolder(const std::string& folder, bool toDailyLog, std::vector<std::string>* told) {
    const auto tell = [&](const std::string& text) {
        TellOwnFileNotice(text, toDailyLog);
        if (told) told->push_back(text);
    };
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && OthersMayWriteFile(info)) {
        const unsigned was = info.st_mode & 07777;
        const unsigned now = was & ~static_cast<unsigned>(S_IWGRP | S_IWOTH);
        char modes[64];
        const std::string shown = PeerText(folder.c_str());
        const std::string theirs = info.st_uid == geteuid() ? EntryOthersMayHavePut(fd) : "";
        if (info.st_uid == geteuid() && theirs.empty() && fchmod(fd, now) == 0) {
            std::snprintf(modes, sizeof modes, "(mode %04o, now %04o)", was, now);
            tell("The folder " + shown + " could be written by its group or others " + modes +
                 ": that access is taken away");
        } else {
            std::snprintf(modes, sizeof modes, "(mode %04o)", was);
            const std::string why =
                !theirs.empty() ? " and holds " + PeerText(theirs) +
                                      ", which one of them may have put there: it stays open, and what they "
                                      "may have put there is not used; remove what you did not put there, "
                                      "then chmod go-w " +
                                      shown
                                : " and this program cannot take that away; " +
                                      OwnFileMend(folder.c_str(), kOthersMayWriteRefusal, shown);
            tell("The folder " + shown + " may be written by other users than its owner " + modes + why);
        }
    }
    close(fd);
}

}  // namespace

bool CreateOwnFolder(const char* path, bool toDailyLog, std::vector<std::string>* told) {
    if (!CreateDirectories(path)) return false;
    NarrowOwnFolder(FolderOf(path), toDailyLog, told);
    return true;
}

int OpenOwnFileForReading(const char* path, const char** refused, bool secret) {
    if (const char* why = OwnFileRefusal(path)) {
        if (refused) *refused = why;
        return TellAndRefuse(path, why);
    }
    // In a folder others may write, their link swapped in after the check is not followed.
    const int fd = OpenRegularFile(path, O_RDONLY | (InSharedFolder(path) ? O_NOFOLLOW : 0), 0);
    // Root's file (a run with sudo made it) is trusted but out of this user's reach: told with its owner
    // and what gives it back, here where every reader passes.
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        TellOwnFileNotice(AccessFailureText(path, "is neither read nor written", errno));
        if (refused) *refused = kUnreachableRefusal;
        errno = EACCES;
        return -1;
    }
    const mode_t takeAway = secret ? mode_t{077} : kOthersWrite;
    return fd < 0 ? -1 : CheckOpenOwnFile(path, fd, takeAway, true, refused);
}

int OpenOwnFileForWriting(const char* path, bool mustBeNew, const char** refused) {
    struct stat there {};
    // Whatever stands at the name, a new file is not made there.
    if (mustBeNew && path && lstat(path, &there) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (const char* why = OwnFileRefusal(path)) {
        if (refused) *refused = why;
        errno = EACCES;
        return -1;
    }
    const int fd = OpenForWriting(path, O_WRONLY, mustBeNew ? Make::kNew : Make::kNewOrExisting, 0600);
    if (fd < 0) return -1;
    // Checked before it is emptied: what stands at the name now may not be what was checked.
    if (CheckOpenOwnFile(path, fd, kOthersWrite, false, refused) < 0) return -1;
    if (!mustBeNew && ftruncate(fd, 0) != 0) return CloseFailing(fd, errno);
    return fd;
}

FILE* OpenOwnFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    if (const char* refused = OwnFileRefusal(path)) {
        TellAndRefuse(path, refused);
        return nullptr;
    }
    const bool both = std::strchr(mode, '+') != nullptr;
    // The writers' opener refuses on its own what could stand at the name by now (a link, a FIFO, a
    // file of another user or a second name in a shared folder) before it empties anything.
    if (both || (mode[0] != 'r' && mode[0] != 'w')) return OpenFile(path, mode);
    const char* refused = nullptr;
    const int fd =
        mode[0] == 'w' ? OpenOwnFileForWriting(path, false, &refused) : OpenOwnFileForReading(path);
    if (fd < 0 && refused) TellAndRefuse(path, refused);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (!file) CloseFailing(fd, errno);
    return file;
}

int OpenFileForWriting(const char* path, bool mustBeNew, unsigned mode) {
    const int fd = OpenForWriting(path, O_WRONLY, mustBeNew ? Make::kNew : Make::kNewOrExisting,
                                  static_cast<mode_t>(mode));
    if (fd >= 0 && !mustBeNew && ftruncate(fd, 0) != 0) return CloseFailing(fd, errno);
    return fd;
}

bool ReadToEnd(int fd, size_t most, std::string* bytes) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes->append(buffer, static_cast<size_t>(got));
        if (bytes->size() > most) {
            errno = EFBIG;
            return false;
        }
    }
}

int OpenFileForUpdate(const char* path) {
    return OpenForWriting(path, O_RDWR, Make::kExisting, 0);
}

FILE* OpenStreamForWriting(const char* path) {
    const int fd = OpenFileForWriting(path, false);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) CloseFailing(fd, errno);
    return file;
}

FILE* OpenPrivateStreamForWriting(const char* path) {
    // Another user's file keeps its mode: it is not written at all, not even emptied.
    struct stat there {};
    if (path && lstat(path, &there) == 0 && S_ISREG(there.st_mode) && there.st_uid != geteuid()) {
        errno = EACCES;
        return nullptr;
    }
    const int fd = OpenFileForWriting(path, false, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0) return CloseFailing(fd, errno), nullptr;
    if (info.st_uid != geteuid() || fchmod(fd, info.st_mode & 0700) != 0)
        return CloseFailing(fd, EACCES), nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) CloseFailing(fd, errno);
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
