#include "tools/tools_src/AppFileLogger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr int kLastFileNumber = 999;

class AppFileLoggerImpl : public AppFileLogger {
public:
    explicit AppFileLoggerImpl(const char* name) {
        CopyText(name_, name ? name : "");
        directoryFits_ = FormatText(directory_, sizeof directory_, "%s%s", ExePathPart(3), "LOGS/") >= 0;
    }
    ~AppFileLoggerImpl() override { CloseFile(); }

    void WriteLine(int32_t level, const char* text) override;
    bool IsOpen() const override { return open_; }
    bool HasFailed() const override { return failed_; }
    const char* Path() const override { return path_; }
    const char* Directory() const override { return directory_; }

private:
    bool OpenFile();
    void CloseFile() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        open_ = false;
    }
    // A file that can never be made here (a name that does not fit, a link where the last file would
    // go): the error is told once and the logger turns off.
    void Fail(int code, const char* what) {
        TellOwnFileNotice(PeerText(what) + " (" + SystemErrorText(static_cast<uint32_t>(code)) +
                              "): no daily log is written; set TRELVO_HOME to a folder with a shorter path",
                          false);
        CloseFile();
        failed_ = true;
    }
    // What another user chose stops the log for good (their folder, link or file, as the owner rule of
    // the program's own files says): told as what the program refuses of its own files, which the
    // window shows too, since it cannot go into this log.
    void Refuse(const std::string& why) {
        CloseFile();
        failed_ = true;
        TellOwnFileNotice(why, false);
    }
    // On standard error: standard output may carry a program's own output.
    static void Tell(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    // Writes all of the bytes; false, with *written the bytes that went out, when a write fails.
    bool WriteAll(const char* data, size_t size, size_t* written);
    // A write that failed (a full disk), or a folder or file that could not be made then, loses its line;
    // the next line that can be written goes after the count of those lost. `where` is the file or
    // folder that failed, `failed` what failed there ("cannot be made", "cannot be written"). The first
    // loss is told where a user looks (standard error and the window's log pane, as the notices of the
    // program's own files), with what stops the log and what mends it.
    void LoseLine(int code, const std::string& where, const char* failed, size_t written);
    std::string LostLinesNote() const;

    bool open_ = false;
    bool failed_ = false;
    uint32_t lost_ = 0;        // lines lost since the last write that succeeded
    bool partial_ = false;     // a failed write left part of a line in the file
    std::string lostBecause_;  // the system's text of the first failed write
    // What the LOGS folder's check told (narrowed, or what stays open and why): it goes into the file
    // made there too, after the line that opened it.
    std::vector<std::string> folderNotices_;
    bool directoryFits_ = true;
    int fd_ = -1;
    uint16_t fileDay_ = 0;
    char name_[256];
    char directory_[256];
    char path_[256] = {};
};

bool AppFileLoggerImpl::OpenFile() {
    if (!directoryFits_) {
        Fail(ENAMETOOLONG, directory_);
        return false;
    }
    const std::string folder(directory_, std::strlen(directory_) - 1);
    if (!LinkMayBeFollowed(folder.c_str())) {
        Refuse(folder + " is a link of another user and is not followed: no daily log is written; remove it");
        return false;
    }
    // Its owner could read, swap or remove each file the program makes there.
    if (IsOthersFolder(folder.c_str())) {
        Refuse(folder +
               " belongs to another user: no daily log is written; remove it or set TRELVO_HOME to a "
               "folder of your own");
        return false;
    }
    folderNotices_.clear();
    if (!CreateOwnFolder(directory_, false, &folderNotices_)) {
        const int failure = errno != 0 ? errno : ENOENT;
        // Another user's link or folder on the way stays: the logger turns off and says why.
        if (const char* refused = WriteRefusal(directory_, nullptr)) {
            Refuse(std::string(directory_) + " " + refused + ": no daily log is written");
            return false;
        }
        // Space or permissions may come later (a disk that is full when the program starts).
        LoseLine(failure, directory_, "cannot be made", 0);
        return false;
    }
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    char date[16];
    FormatText(date, sizeof date, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    const std::string exeName = ExePathPart(4);
    const char* refused = nullptr;
    for (int n = 0; n <= kLastFileNumber; ++n) {
        // A cut name would be the same for every n (or another day's): a later run would overwrite it.
        if (FormatText(path_, sizeof path_, "%s%s_%s_%s_%d.txt", directory_, exeName.c_str(), name_, date,
                       n) < 0) {
            Fail(ENAMETOOLONG, path_);
            return false;
        }
        // Only a name where nothing stands is new, a link that points nowhere included: in a shared
        // folder another user must not choose where the log goes.
        // The log is its user's alone, as every file the program keeps for itself.
        refused = nullptr;
        fd_ = OpenOwnFileForWriting(path_, n < kLastFileNumber, &refused);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int failure = errno;
        if (refused)
            Refuse(std::string(path_) + " " + refused + ": no daily log is written today");
        else if (const char* planted = WhyNotWrittenThere(path_))
            Refuse(std::string(path_) + " " + planted + ": no daily log is written today");
        else
            LoseLine(failure, path_, "cannot be made", 0);
        return false;
    }
    fileDay_ = now.wDay;
    open_ = true;
    return true;
}

bool AppFileLoggerImpl::WriteAll(const char* data, size_t size, size_t* written) {
    *written = 0;
    while (size > 0) {
        const ssize_t n = write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        *written += static_cast<size_t>(n);
    }
    return true;
}

void AppFileLoggerImpl::LoseLine(int code, const std::string& where, const char* failed, size_t written) {
    if (written > 0) partial_ = true;
    if (lost_++ > 0) return;
    lostBecause_ = SystemErrorText(static_cast<uint32_t>(code));
    // A write that failed in an open file (a full disk) says so; a folder or file that cannot be made
    // names what stops it (a file in a folder's place, root's folder after a run with sudo, a read-only
    // file system) with what mends it.
    if (std::strcmp(failed, "cannot be made") != 0) {
        TellOwnFileNotice(PeerText(where) + " " + failed + " (" + lostBecause_ +
                              "): log lines are lost until the file can be written again",
                          false);
        return;
    }
    const std::string why = code == EEXIST || code == ENOTDIR
                                ? PeerText(where) + " " + failed + " (" + lostBecause_ +
                                      "): a file stands where a folder of that path would be; move it away, "
                                      "or set TRELVO_HOME to "
                                      "a folder of your own"
                                : AccessFailureText(where.c_str(), failed, code);
    TellOwnFileNotice("No daily log is written: " + why + ". Log lines are lost until the log can be written",
                      false);
}

std::string AppFileLoggerImpl::LostLinesNote() const {
    return std::to_string(lost_) + " line(s) could not be written here (" + lostBecause_ + ") and are lost";
}

void AppFileLoggerImpl::WriteLine(int32_t, const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lineLock_);
    if (failed_) return;
    if (open_) {
        SYSTEMTIME now;
        GetLocalTimeNow(&now);
        if (now.wDay != fileDay_) CloseFile();  // a new day gets its own file
    }
    if (!open_ && !OpenFile()) return;
    std::string line;
    if (lost_ > 0) line = (partial_ ? "\r\n" : "") + LostLinesNote() + "\r\n";
    line += LineText(text ? text : "") + "\r\n";
    // The folder's notices follow the line that opened the file (the day's header, as a rule).
    if (!folderNotices_.empty()) {
        SYSTEMTIME now;
        GetLocalTimeNow(&now);
        for (const std::string& notice : folderNotices_)
            line += LineText(std::string(TimeOfDayText(now)) + ":W:Files " + notice) + "\r\n";
        folderNotices_.clear();
    }
    size_t written = 0;
    if (!WriteAll(line.data(), line.size(), &written)) {
        LoseLine(errno, path_, "cannot be written", written);
        return;
    }
    if (lost_ == 0) return;
    Tell(std::string(path_) + ": the log is written again; " + LostLinesNote());
    lost_ = 0;
    partial_ = false;
}

}  // namespace

AppFileLogger* CreateAppFileLogger(const char* name) {
    return new (std::nothrow) AppFileLoggerImpl(name);
}
