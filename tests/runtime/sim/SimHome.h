#pragma once
// A private program folder for one test: $TRELVO_HOME points at a fresh temporary folder while the
// object lives, so non-volatile files land there and nowhere else.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class ScopedSimHome {
public:
    ScopedSimHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trelvo_sim_XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
        path_ = pattern;
        Point(path_);
    }
    ~ScopedSimHome() {
        unsetenv("TRELVO_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedSimHome(const ScopedSimHome&) = delete;
    ScopedSimHome& operator=(const ScopedSimHome&) = delete;

    // Points $TRELVO_HOME somewhere else (inside the folder, so it is removed with it).
    void Point(const std::filesystem::path& home) { setenv("TRELVO_HOME", home.c_str(), 1); }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path DataFolder() const { return path_ / "data"; }

private:
    std::filesystem::path path_;
};
