#include "cloud/CloudHostSettings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kDefaultCloudServerPort = 8153;

struct HostSetting {
    HostSetting(const char* keyPath, const char* valueName, const char* builtIn)
        : key(keyPath), value(valueName), fallback(builtIn) {}
    const char* key;
    const char* value;
    const char* fallback;
    char host[64] = {};
    std::once_flag read;
};

// The registry value as text; false when missing, not a text or the store cannot be read.
bool ReadRegistryText(const char* key, const char* value, std::string* out) {
    try {
        return RegistryKey(RegistryKey::kLocalMachine, key).GetString(value, out);
    } catch (const char*) {
        return false;
    }
}

const char* HostOf(HostSetting& setting) {
    std::call_once(setting.read, [&setting] {
        CopyText(setting.host, setting.fallback);
        std::string text;
        if (ReadRegistryText(setting.key, setting.value, &text)) CopyText(setting.host, text.c_str());
    });
    return setting.host;
}

HostSetting g_relay{"SOFTWARE\\Quendrix\\CloudServer", "DNS", "cloud.quendrix.com"};
HostSetting g_history{"SOFTWARE\\Quendrix\\CloudHist", "DNS", "cloudhist.quendrix.com"};
HostSetting g_nameServer{"SOFTWARE\\Quendrix\\UDPCloudHostName", "Name", "udpns.quendrix.com"};

}  // namespace

const char* GetCloudServerHost() {
    return HostOf(g_relay);
}
const char* GetCloudHistServerHost() {
    return HostOf(g_history);
}
const char* GetUDPCloudServerHost() {
    return HostOf(g_nameServer);
}

bool ParseCloudServerPort(const char* text, uint32_t* port) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == text || !end || *end != 0 || errno != 0 || number < 1 || number > 65535) return false;
    *port = static_cast<uint32_t>(number);
    return true;
}

uint32_t GetCloudServerPort() {
    static uint32_t port = 0;
    static std::once_flag read;
    std::call_once(read, [] {
        port = kDefaultCloudServerPort;
        std::string text;
        if (!ReadRegistryText(g_relay.key, "Port", &text)) return;
        if (!ParseCloudServerPort(text.c_str(), &port)) {
            if (AppMsgLog* log = ApplicationMsgLog())
                log->Printf(2, "Cloud", "CloudServer Port \"%s\" is no port number: using %u", text.c_str(),
                            kDefaultCloudServerPort);
        }
    });
    return port;
}
