#pragma once
// How a save reaches its target. A replace (a temporary file beside the target renamed over it) is
// the safe way, but only where the folder lets this user create files and the new file can carry
// the old one's owner and group; otherwise a file the user may write is written in place, after a
// back-up of its old contents, and keeps its owner and mode.

#include <sys/stat.h>

#include <string>

struct StagingFile {
    int fd = -1;
    std::string path;
    bool inPlace = false;
    std::string whyInPlace;  // what ruled out a replace
    std::string error;       // set when no staging file could be made
};

// Makes the file that a save writes first: beside the target for a replace, else (an existing
// target only) in the temporary folder for a write in place, or beside the target where the
// temporary folder takes no file. `existing` is null for a new file,
// which gets `newFileMode` less the umask.
StagingFile OpenStagingFile(const std::string& target, const struct stat* existing,
                            mode_t newFileMode = 0666);

// Copies every byte of `from` over `to` from the start, cuts `to` there and syncs it.
bool CopyFileBytes(int from, int to);

// Copies the staging file's bytes over the target's own bytes. The permission bits `takeAway` are
// taken from the target as it is opened, before anything is written (nothing is written where that
// fails). The old contents are backed up first and put back if the write fails; false with `error`
// saying what happened and where the back-up is when it could not be put back.
bool WriteInPlace(int stagingFd, const std::string& target, mode_t takeAway, std::string* error);
