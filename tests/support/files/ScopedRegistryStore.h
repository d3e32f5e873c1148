#pragma once
// A registry store file of the test's own (a temporary file named by TRELVO_REGISTRY) for the life of
// the object; the previous store comes back afterwards.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScopedRegistryStore {
public:
    // `content`: the store's text, "[key\path]" sections of "name=value" lines.
    explicit ScopedRegistryStore(const std::string& content) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("trelvo_registry_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".ini");
        std::ofstream(path_) << content;
        const char* old = std::getenv("TRELVO_REGISTRY");
        hadOld_ = old != nullptr;
        saved_ = old ? old : "";
        setenv("TRELVO_REGISTRY", path_.c_str(), 1);
    }
    ~ScopedRegistryStore() {
        if (hadOld_)
            setenv("TRELVO_REGISTRY", saved_.c_str(), 1);
        else
            unsetenv("TRELVO_REGISTRY");
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScopedRegistryStore(const ScopedRegistryStore&) = delete;
    ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

private:
    std::filesystem::path path_;
    std::string saved_;
    bool hadOld_ = false;
};
