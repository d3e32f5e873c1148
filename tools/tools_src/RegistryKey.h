#pragma once
// Reads text values of one registry key from the read-only registry store: a text file of
// "[key\path]" sections holding "name=value" lines, taken from $TRELVO_REGISTRY, else
// $XDG_CONFIG_HOME/quendrix/registry.ini (~/.config when that is unset), else
// /etc/quendrix/registry.ini. The store is never created or written.
//
// A section name may start with a hive ("HKEY_LOCAL_MACHINE\", "HKLM\", "HKEY_CURRENT_USER\",
// "HKCU\", "HKEY_CLASSES_ROOT\", "HKCR\"); without one it serves every hive. Key paths and value
// names are compared without case, "/" and "\" alike. A value written "dword:..." or "hex:..." is not
// a string. Surrounding double quotes of a value are dropped.
//
// Failures other than a missing key or value throw a `const char*` error text ("Registry
// Error:(<system message>) <context>"), kept in a buffer of the calling thread; callers catch it and
// keep their defaults.

#include <cstdint>
#include <map>
#include <string>

class RegistryKey {
public:
    enum Root : uint32_t { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2 };

    // Opens the key (a key that is not in the store simply has no values). Throws on a store that
    // exists but cannot be read, and on a root other than 0, 1 or 2.
    RegistryKey(uint32_t root, const char* path);

    // A new copy (delete[] by the caller) of a string value. False when the value is missing or not
    // a string.
    bool GetString(const char* valueName, char** outNew) const;
    bool GetString(const char* valueName, std::string* out) const;

    const char* Path() const { return path_; }

    // The store file in use now.
    static std::string StorePath();

private:
    [[noreturn]] static void Throw(int error, const char* context);

    char path_[128] = {};
    uint32_t root_;
    // Values of this key: lower-case name -> raw text.
    std::map<std::string, std::string> values_;
};
