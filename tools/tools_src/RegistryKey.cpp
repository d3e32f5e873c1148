#include "tools/tools_src/RegistryKey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// A registry store is a short text; anything larger is refused rather than read.
constexpr size_t kMaxStoreSize = 4 * 1024 * 1024;

std::string Lower(std::string text) {
    for (char& c : text) {
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string StripSlashes(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    while (!path.empty() && path.front() == '\\') path.erase(path.begin());
    return path;
}

// Splits a section name into its hive (-1 when none) and key path.
int SectionHive(std::string* path) {
    static const struct {
        const char* prefix;
        int root;
    } kHives[] = {{"hkey_classes_root\\", 0},  {"hkcr\\", 0}, {"hkey_current_user\\", 1}, {"hkcu\\", 1},
                  {"hkey_local_machine\\", 2}, {"hklm\\", 2}};
    for (const auto& hive : kHives) {
        if (path->rfind(hive.prefix, 0) == 0) {
            path->erase(0, std::strlen(hive.prefix));
            return hive.root;
        }
    }
    return -1;
}

}  // namespace

std::string RegistryKey::StorePath() {
    if (const char* path = std::getenv("TRELVO_REGISTRY"); path && *path) return path;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = std::string(home) + "/.config";
    }
    if (!config.empty()) {
        const std::string user = config + "/quendrix/registry.ini";
        struct stat info;
        if (stat(user.c_str(), &info) == 0) return user;
    }
    return "/etc/quendrix/registry.ini";
}

void RegistryKey::Throw(int error, const char* context) {
    thread_local char text[512];
    char contextText[128];
    CopyText(contextText, context);
    const std::string message = SystemErrorText(static_cast<uint32_t>(error));
    FormatText(text, sizeof text, "Registry Error:(%s) %s\n", message.c_str(), contextText);
    throw static_cast<const char*>(text);
}

RegistryKey::RegistryKey(uint32_t root, const char* path) : root_(root) {
    CopyText(path_, path);
    if (root > kLocalMachine) Throw(EINVAL, "Opening key");

    const std::string store = StorePath();
    // The store the user names in TRELVO_REGISTRY is read as it is; the one found in the configuration
    // folder is the program's own, and not read where another user could have chosen what it holds.
    // What is checked is the file that is read: one open file, never the name opened again.
    const char* named = std::getenv("TRELVO_REGISTRY");
    const char* refused = nullptr;
    const int fd =
        named && *named ? OpenFileForReading(store.c_str()) : OpenOwnFileForReading(store.c_str(), &refused);
    if (fd < 0) {
        // No store, or one refused (and told, with what that means here): no values. Anything but a
        // regular file is no store.
        if (refused)
            TellOwnFileNotice(PeerText(store) +
                              " is not read: every setting looked up in it takes its built-in default");
        if (refused || errno == ENOENT || errno == ENOTDIR) return;
        Throw(errno == EINVAL ? EISDIR : errno, "Opening key");
    }
    std::string text;
    const bool whole = ReadToEnd(fd, kMaxStoreSize, &text);
    const int failure = errno;
    close(fd);
    if (!whole) Throw(failure, "Opening key");
    std::istringstream file(text);

    const std::string wanted = StripSlashes(Lower(path_));
    bool inKey = false;
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            std::string section =
                Lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            section = StripSlashes(section);
            const int hive = SectionHive(&section);
            inKey = (hive < 0 || hive == static_cast<int>(root_)) && StripSlashes(section) == wanted;
            continue;
        }
        if (!inKey) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = Lower(Trim(line.substr(0, equals)));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        values_[name] = Trim(line.substr(equals + 1));
    }
}

bool RegistryKey::GetString(const char* valueName, std::string* out) const {
    const auto found = values_.find(Lower(valueName ? valueName : ""));
    if (found == values_.end()) return false;
    std::string value = found->second;
    const std::string lower = Lower(value.substr(0, 6));
    if (lower.rfind("dword:", 0) == 0 || lower.rfind("hex:", 0) == 0 || lower.rfind("hex(", 0) == 0)
        return false;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    *out = value;
    return true;
}

bool RegistryKey::GetString(const char* valueName, char** outNew) const {
    std::string value;
    if (!GetString(valueName, &value)) return false;
    // Always terminated, whatever the stored text holds.
    char* copy = new char[value.size() + 1];
    std::memcpy(copy, value.c_str(), value.size() + 1);
    *outNew = copy;
    return true;
}
