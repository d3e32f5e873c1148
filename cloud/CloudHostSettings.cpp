/*
 * Looks up the cloud hosts and the relay port in the registry store on first use and answers from
 * memory afterwards. The getters fill their cache under one mutex, starting from the built-in
 * default, so a missing value leaves a usable one. A reload only clears the read marks; the next
 * getter does the lookup.
 */
#include "cloud/CloudHostSettings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/TextBasics.h"

namespace {

struct HostSetting {
    const char* key;
    const char* value;
    const char* builtIn;
    char host[64];
    bool read;
};

// The build's defaults; a site points them elsewhere in the registry store.
HostSetting gHosts[] = {
    {"SOFTWARE\\Quendrix\\CloudServer", "DNS", "cloud.quendrix.com", {}, false},
    {"SOFTWARE\\Quendrix\\CloudHist", "DNS", "cloudhist.quendrix.com", {}, false},
    {"SOFTWARE\\Quendrix\\UDPCloudHostName", "Name", "udpns.quendrix.com", {}, false},
};
// Indexes gHosts, so the two must keep the same order.
enum HostIndex { kRelay, kHist, kUdpName };

// Above every port: not read yet.
constexpr int64_t kPortNotRead = -1;
int64_t gPort = kPortNotRead;
std::mutex gLock;

// False when the value is missing or the store cannot be read (its text is thrown and caught here).
bool ReadValue(const char* key, const char* value, std::string* out) {
    try {
        RegistryKey registry(RegistryKey::kLocalMachine, key);
        return registry.GetString(value, out);
    } catch (const char*) {
        // Only a thrown text counts as a missing value; an exception of another type goes on to
        // the caller.
        return false;
    }
}

const char* Host(HostIndex index) {
    std::lock_guard<std::mutex> lock(gLock);
    HostSetting& setting = gHosts[index];
    if (!setting.read) {
        setting.read = true;
        CopyText(setting.host, setting.builtIn);
        std::string text;
        if (ReadValue(setting.key, setting.value, &text)) CopyText(setting.host, text.c_str());
    }
    return setting.host;
}

}  // namespace

const char* GetCloudServerHost() {
    return Host(kRelay);
}
const char* GetCloudHistServerHost() {
    return Host(kHist);
}
const char* GetUDPCloudServerHost() {
    return Host(kUdpName);
}

bool ParseCloudServerPort(const char* text, uint32_t* port) {
    if (!text) return false;
    char* end = nullptr;
    // strtol never clears errno, so an older error would make a good number fail below.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Blanks alone get past the end checks, since the loop above moves end off text, but their
    // number 0 fails the range. " 8153 " gives 8153; "8153x" stops at the x; "65536" is out of
    // range.
    if (end == text || !end || *end != 0 || errno != 0 || number < 1 || number > 65535) return false;
    *port = static_cast<uint32_t>(number);
    return true;
}

uint32_t GetCloudServerPort() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gPort == kPortNotRead) {
        gPort = kDefaultCloudServerPort;
        std::string text;
        uint32_t port = 0;
        if (ReadValue(gHosts[kRelay].key, "Port", &text)) {
            if (ParseCloudServerPort(text.c_str(), &port)) {
                gPort = port;
            } else if (AppMsgLog* log = ApplicationMsgLog()) {
                // Runs with gLock held, which is not recursive: the log must not ask for a host or
                // port from here.
                log->Printf(2, "Cloud", "CloudServer Port \"%s\" is no port number: using %u", text.c_str(),
                            kDefaultCloudServerPort);
            }
        }
    }
    return static_cast<uint32_t>(gPort);
}

void ReloadCloudHostSettings() {
    std::lock_guard<std::mutex> lock(gLock);
    for (HostSetting& setting : gHosts) setting.read = false;
    gPort = kPortNotRead;
}
