#include "tools/tools_src/RegistrySetting.h"

#include "tools/tools_src/RegistryKey.h"

std::string RegistrySettingText(const char* keyPath, const char* valueName, const char* fallback) {
    try {
        const RegistryKey key(RegistryKey::kLocalMachine, keyPath);
        std::string text;
        if (key.GetString(valueName, &text) && !text.empty()) return text;
    } catch (...) {
        // An unreadable store leaves every setting at its default.
    }
    return fallback;
}
