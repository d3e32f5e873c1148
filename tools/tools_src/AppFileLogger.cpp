#include "tools/tools_src/AppFileLogger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/FileUtils.h"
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
    // Prints the error once and turns the logger off.
    void Fail(int code, const char* what) {
        std::printf("%s\n", (SystemErrorText(static_cast<uint32_t>(code)) + " (" + what + ")").c_str());
        std::fflush(stdout);
        CloseFile();
        failed_ = true;
    }
    bool WriteAll(const char* data, size_t size);

    bool open_ = false;
    bool failed_ = false;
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
    if (!CreateDirectories(directory_)) {
        Fail(errno != 0 ? errno : ENOENT, directory_);
        return false;
    }
    SYSTEMTIME now;
    GetLocalTimeNow(&now);
    char date[16];
    FormatText(date, sizeof date, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    const std::string exeName = ExePathPart(4);
    for (int n = 0; n <= kLastFileNumber; ++n) {
        // A cut name would be the same for every n (or another day's): a later run would overwrite it.
        if (FormatText(path_, sizeof path_, "%s%s_%s_%s_%d.txt", directory_, exeName.c_str(), name_, date,
                       n) < 0) {
            Fail(ENAMETOOLONG, path_);
            return false;
        }
        // Only a name where nothing stands is new, a link that points nowhere included: in a shared
        // folder another user must not choose where the log goes.
        fd_ = OpenFileForWriting(path_, n < kLastFileNumber, 0644);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        Fail(errno, path_);
        return false;
    }
    fileDay_ = now.wDay;
    open_ = true;
    return true;
}

bool AppFileLoggerImpl::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
    const std::string line = std::string(text ? text : "") + "\r\n";
    if (!WriteAll(line.data(), line.size())) Fail(errno == 0 ? EIO : errno, path_);
}

}  // namespace

AppFileLogger* CreateAppFileLogger(const char* name) {
    return new (std::nothrow) AppFileLoggerImpl(name);
}
