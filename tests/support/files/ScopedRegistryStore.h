#pragma once
// A registry store file of the test's own (a temporary file named by TRELVO_REGISTRY) for the life of
// the object; the previous store comes back afterwards.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/files/ScopedEnvVar.h"

class ScopedRegistryStore {
public:
    // `content`: the store's text, "[key\path]" sections of "name=value" lines.
    explicit ScopedRegistryStore(const std::string& content) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("trelvo_registry_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".ini");
        std::ofstream(path_) << content;
        env_ = std::make_unique<ScopedEnvVar>("TRELVO_REGISTRY", path_.string());
    }
    ~ScopedRegistryStore() {
        env_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScopedRegistryStore(const ScopedRegistryStore&) = delete;
    ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

private:
    std::filesystem::path path_;
    std::unique_ptr<ScopedEnvVar> env_;
};
