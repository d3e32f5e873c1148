#pragma once
// A fresh folder that stands as the program's home ($TRELVO_HOME) for the life of the object, so that
// what the code under test writes beside the program (the LOGS folder and its files) lands in it; the
// folder goes with the object.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/files/ScopedEnvVar.h"

class ScopedProgramHome {
public:
    ScopedProgramHome() : path_(MadeFolder()), home_("TRELVO_HOME", path_) {}
    ~ScopedProgramHome() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScopedProgramHome(const ScopedProgramHome&) = delete;
    ScopedProgramHome& operator=(const ScopedProgramHome&) = delete;

    const std::string& Path() const { return path_; }

private:
    static std::string MadeFolder() {
        char pattern[] = "/tmp/trelvo-home-XXXXXX";
        return mkdtemp(pattern) ? pattern : "";
    }

    std::string path_;
    ScopedEnvVar home_;
};
