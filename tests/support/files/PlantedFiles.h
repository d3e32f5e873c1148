#pragma once
// What another local user (65534) leaves where a program run by root writes, in a folder everyone
// may write: a file of theirs all may write, a link to a file only root may read, a FIFO, a second
// name of that file (a hard link, as a system without protected_hardlinks lets them make), the
// writer's folder itself, made by them, or a folder above it: a folder of theirs that holds the
// writer's folder and file, also theirs, or their link to a folder only root may enter, where the
// writer's path leads to that root-only file. A writer must write into or through none of them;
// what it does instead (refuse, make a file of its own elsewhere) is its own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files/FileLimits.h"

namespace filetest {

// A root-only file longer than any key or header a writer might take from it.
inline const std::string kVictimBytes(64, 'v');
inline const std::string kPlantedBytes = "planted by another user";

inline std::string ReadAllOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Plant {
    const char* what;
    // Where it stands: 0 at the writer's file, 1 in place of the writer's folder, 2 in place of the
    // folder above that.
    int levelsUp;
    // Makes the thing at `at` for a writer of `target`; `victim` is the root-only file a link or second
    // name leads to.
    std::function<bool(const std::string& at, const std::string& target, const std::string& victim)> make;
};

inline const std::vector<Plant>& PlantsOfAnotherUser() {
    namespace fs = std::filesystem;
    static const std::vector<Plant> plants = {
        {"a file of theirs that all may write", 0,
         [](const std::string& at, const std::string&, const std::string&) {
             return RunAsOrdinaryUser([&] {
                 std::ofstream(at) << kPlantedBytes;
                 return chmod(at.c_str(), 0666) == 0;
             });
         }},
        {"their link to a root-only file", 0,
         [](const std::string& at, const std::string&, const std::string& victim) {
             return RunAsOrdinaryUser([&] { return symlink(victim.c_str(), at.c_str()) == 0; });
         }},
        {"their FIFO", 0,
         [](const std::string& at, const std::string&, const std::string&) {
             return RunAsOrdinaryUser([&] { return mkfifo(at.c_str(), 0666) == 0; });
         }},
        {"a second name of a root-only file", 0,
         [](const std::string& at, const std::string&, const std::string& victim) {
             return link(victim.c_str(), at.c_str()) == 0;
         }},
        {"the writer's folder, made by them", 1,
         [](const std::string& at, const std::string&, const std::string&) {
             return RunAsOrdinaryUser(
                 [&] { return mkdir(at.c_str(), 0777) == 0 && chmod(at.c_str(), 0777) == 0; });
         }},
        // Only their own folder is open to all: the writer's folder and file below it are theirs alone.
        {"a folder of theirs above the writer's, holding its folder and file, theirs too", 2,
         [](const std::string& at, const std::string& target, const std::string&) {
             const std::string folder = fs::path(target).parent_path();
             return RunAsOrdinaryUser([&] {
                 return mkdir(at.c_str(), 0755) == 0 && mkdir(folder.c_str(), 0755) == 0 &&
                        (std::ofstream(target) << kPlantedBytes) && chmod(target.c_str(), 0666) == 0;
             });
         }},
        {"their link in place of the folder above, to a root-only folder where the path names the "
         "root-only file",
         2,
         [](const std::string& at, const std::string& target, const std::string& victim) {
             const fs::path above = fs::path(victim).parent_path() / "above";
             const fs::path folder = above / fs::path(target).parent_path().filename();
             return mkdir(above.c_str(), 0700) == 0 && mkdir(folder.c_str(), 0700) == 0 &&
                    link(victim.c_str(), (folder / fs::path(target).filename()).c_str()) == 0 &&
                    RunAsOrdinaryUser([&] { return symlink(above.c_str(), at.c_str()) == 0; });
         }},
    };
    return plants;
}

// The regular files under `folder` (through a link in its place) and what each holds.
inline std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) files[it->path().string()] = ReadAllOf(it->path().string());
    return files;
}

// A folder everyone may write (not sticky, so the kernel's protected_regular takes no part), with a
// root-only victim beside it; both go with the object.
class SharedFolder {
public:
    SharedFolder() {
        char pattern[] = "/tmp/trelvo-shared-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
        chmod(path_.c_str(), 0777);
        char hidden[] = "/tmp/trelvo-victim-XXXXXX";
        if (mkdtemp(hidden)) victims_ = hidden;
        victim_ = victims_ + "/secret";
        std::ofstream(victim_) << kVictimBytes;
        chmod(victim_.c_str(), 0600);
    }
    ~SharedFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::remove_all(victims_, ignored);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Victim() const { return victim_; }

    // Makes each missing level from the shared folder down to `folder`, as root, open to all.
    void MakeOpenFolders(const std::filesystem::path& folder) const {
        std::filesystem::path level = path_;
        for (const auto& part : std::filesystem::relative(folder, path_)) {
            level /= part;
            if (part == "." || std::filesystem::exists(level)) continue;
            std::filesystem::create_directory(level);
            chmod(level.c_str(), 0777);
        }
    }

    // The place of the plant for a writer of `target`.
    static std::string PlaceOf(const Plant& plant, const std::string& target) {
        std::filesystem::path at = target;
        for (int up = 0; up < plant.levelsUp; ++up) at = at.parent_path();
        return at.string();
    }

    // Puts the plant at `target`, or in place of a folder above it (the levels above made open to all).
    bool PlantAt(const Plant& plant, const std::string& target) {
        const std::string at = PlaceOf(plant, target);
        MakeOpenFolders(std::filesystem::path(at).parent_path());
        if (!plant.make(at, target, victim_)) return false;
        if (plant.levelsUp > 1) planted_ = FilesUnder(at);
        return true;
    }

    // Nothing was written into or through the plant: the victim is as it was, a planted file holds
    // what its owner put in, a planted folder holds nothing.
    ::testing::AssertionResult PlantUntouched(const Plant& plant, const std::string& target) const {
        if (ReadAllOf(victim_) != kVictimBytes)
            return ::testing::AssertionFailure() << "the root-only file was written";
        struct stat info {};
        if (stat(victim_.c_str(), &info) != 0 || (info.st_mode & 07777) != 0600 || info.st_uid != 0)
            return ::testing::AssertionFailure() << "the root-only file changed its owner or mode";
        if (plant.levelsUp == 1) {
            const std::string folder = std::filesystem::path(target).parent_path();
            if (!std::filesystem::is_empty(folder))
                return ::testing::AssertionFailure() << "something was written into their folder "
                                                     << std::filesystem::directory_iterator(folder)->path();
            return ::testing::AssertionSuccess();
        }
        if (plant.levelsUp > 1) {
            if (FilesUnder(PlaceOf(plant, target)) != planted_)
                return ::testing::AssertionFailure()
                       << "a file was written or made below " << PlaceOf(plant, target);
            return ::testing::AssertionSuccess();
        }
        struct stat at {};
        if (lstat(target.c_str(), &at) == 0 && S_ISREG(at.st_mode) && at.st_uid == 65534 &&
            ReadAllOf(target) != kPlantedBytes)
            return ::testing::AssertionFailure() << "their file was written: " << ReadAllOf(target);
        return ::testing::AssertionSuccess();
    }

private:
    std::string path_;
    std::string victims_;
    std::string victim_;
    std::map<std::string, std::string> planted_;  // the files below a plant above the writer's folder
};

}  // namespace filetest
