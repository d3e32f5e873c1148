#pragma once
// A folder of the fuzz run's own under /tmp, removed with all it holds when the run ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzing {

// Makes /tmp/<prefix>-XXXXXX and points `variable` at it; returns false if no folder could be made.
inline bool UseScratchFolderFor(const char* variable, const char* prefix) {
    static std::string folder;
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    folder = pattern;
    setenv(variable, folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return true;
}

}  // namespace fuzzing
