/*
 * Points TRELVO_REGISTRY at a temporary ini file for the lifetime of one object and calls
 * ReloadNetSecrets both after the switch and after the environment is put back. Nested objects
 * work as long as they end in reverse order.
 */
#pragma once
// A registry store of the test's own that sets the network secrets, read again for each case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/tools_src/NetSecrets.h"

class SecretsStore {
public:
    explicit SecretsStore(const std::string& values) {
        path_ = std::filesystem::temp_directory_path() /
                ("trelvo_secrets_" + std::to_string(::getpid()) + "_" + std::to_string(++counter_) + ".ini");
        // The unnamed stream closes at the end of this statement, so the values are on file before
        // ReloadNetSecrets runs below.
        std::ofstream(path_) << "[SOFTWARE\\Quendrix\\Ovelta\\NetSecrets]\n" << values;
        const char* old = std::getenv("TRELVO_REGISTRY");
        // Copied before setenv, which may invalidate the pointer from getenv. hadOld_ separates a
        // variable set to empty text from one that was not set.
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("TRELVO_REGISTRY", path_.c_str(), 1);
        ReloadNetSecrets();
    }
    ~SecretsStore() {
        if (hadOld_)
            setenv("TRELVO_REGISTRY", saved_.c_str(), 1);
        else
            unsetenv("TRELVO_REGISTRY");
        std::filesystem::remove(path_);
        ReloadNetSecrets();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
    std::string saved_;
    bool hadOld_ = false;
};
