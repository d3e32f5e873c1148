#include "cloud/CloudHostSettings.h"

#include <cstdlib>
#include <mutex>
#include <string>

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
    {"SOFTWARE\\Quendrix\\CloudWeatherServer", "DNS", "cloudweather.quendrix.com", {}, false},
    {"SOFTWARE\\Quendrix\\CloudServer", "DNS", "cloud.quendrix.com", {}, false},
    {"SOFTWARE\\Quendrix\\CloudHist", "DNS", "cloudhist.quendrix.com", {}, false},
    {"SOFTWARE\\Quendrix\\UDPCloudHostName", "Name", "udpns.quendrix.com", {}, false},
};
enum HostIndex { kWeather, kRelay, kHist, kUdpName };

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

const char* GetCloudWeatherServerHost() {
    return Host(kWeather);
}
const char* GetCloudServerHost() {
    return Host(kRelay);
}
const char* GetCloudHistServerHost() {
    return Host(kHist);
}
const char* GetUDPCloudServerHost() {
    return Host(kUdpName);
}

uint32_t GetCloudServerPort() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gPort == kPortNotRead) {
        gPort = kDefaultCloudServerPort;
        std::string text;
        // Leading blanks and a sign, then digits; no digits read as 0.
        if (ReadValue(gHosts[kRelay].key, "Port", &text))
            gPort = static_cast<uint32_t>(std::atol(text.c_str()));
    }
    return static_cast<uint32_t>(gPort);
}

void ReloadCloudHostSettings() {
    std::lock_guard<std::mutex> lock(gLock);
    for (HostSetting& setting : gHosts) setting.read = false;
    gPort = kPortNotRead;
}
