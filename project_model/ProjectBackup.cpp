#include "project_model/ProjectBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "project_model/SaveWay.h"

#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/PathParts.h"

namespace {

constexpr size_t kMaxPath = 255;

std::string SafePart(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        out += keep ? static_cast<char>(c) : '_';
    }
    return out;
}

}  // namespace

std::string MakeProjectBackupPath(const char* path, const char* versionText) {
    if (!path) return {};
    PathParts parts(path, 0);
    std::string name = parts.FileName();
    if (name.size() > kMaxPath) name.resize(kMaxPath);
    const std::string folder =
        std::string(ExePathPart(PathParts::kDrive | PathParts::kDirectory)) + "PrjBck/";
    const std::string file = SafePart(name) + "_" + SafePart(versionText ? versionText : "") + ".prjbck";
    if (file.find("..") != std::string::npos) return {};
    const std::string result = folder + file;
    if (result.size() > kMaxPath) return {};
    // The file part holds no separator, so the result stays in the folder; checked all the same.
    const std::filesystem::path p(result);
    if (p.parent_path().string() + "/" != folder) return {};
    return result;
}

bool MakeProjectBackup(const char* path, const char* versionText, bool holdsPassword) {
    const std::string backup = MakeProjectBackupPath(path, versionText);
    if (backup.empty()) return false;
    const bool folderMade = CreateOwnFolder(backup.c_str());
    // The folder's owner could read or swap the back-up of a project that holds a password; so could
    // whoever owns a folder or link on the way to it, or a file planted in its place.
    if (const char* refused = OwnFileRefusal(backup.c_str())) {
        TellOwnFileRefusal(backup.c_str(), refused);
        return false;
    }
    if (!folderMade) return false;
    const int from = OpenFileForReading(path);
    if (from < 0) return false;
    struct stat source {};
    std::string temporary = backup + ".tmpXXXXXX";
    const int to = fstat(from, &source) == 0 ? mkostemp(temporary.data(), O_CLOEXEC) : -1;
    bool done =
        to >= 0 && fchmod(to, holdsPassword ? 0600 : source.st_mode & 0777) == 0 && CopyFileBytes(from, to);
    if (to >= 0) {
        done = close(to) == 0 && done && std::rename(temporary.c_str(), backup.c_str()) == 0;
        if (!done) unlink(temporary.c_str());
    }
    close(from);
    return done;
}
