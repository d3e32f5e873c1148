#include "Trelvo/NameServerHost.h"

#include <mutex>
#include <string>

#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/TextBasics.h"

namespace {
constexpr const char* kBuiltInNameServer = "udpns.quendrix.com";
}  // namespace

const char* UDPNameServerHost() {
    static char host[64];
    static std::once_flag read;
    std::call_once(read, [] {
        CopyText(host, kBuiltInNameServer);
        try {
            std::string value;
            if (RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\UDPCloudHostName")
                    .GetString("Name", &value)) {
                CopyText(host, value.c_str());
            }
        } catch (const char*) {
            // An unreadable store keeps the built-in host.
        }
    });
    return host;
}
