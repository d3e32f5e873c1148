#pragma once
// Writes a file so that the file it replaces survives any failure: the bytes go to a temporary file
// in the same folder, every write, the flush and the close are checked, and only then is the
// temporary file renamed over the target and the folder synced. On failure the temporary file is
// removed and the target is left as it was. A symbolic link of this user or root is written through
// (the file it points at is replaced, the link stays); another user's link, and a target that is not a
// regular file, are refused. A replaced file keeps its owner and permissions, a new one follows the
// umask. Where the folder does not allow such a replace, a file the user may write is written in
// place after a back-up of its old contents, and the log says so. A file that holds a secret is
// made with a narrower mode (SetNewFileMode, giving group and others nothing); an existing file keeps
// its own, less every access of group and others, taken before the secret is written, and the log
// says when that was taken. A file that holds a secret is never saved over a file another user owns.
// A file the program keeps for itself (SetOwnFile) is made 0600 whatever the umask, and an existing
// one loses the write access of group and others.
// What the one rule of the writers refuses (WriteRefusal: a file another user planted in a folder
// everyone may write, a hard link there, a folder another user made there) is refused here too.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/tools_src/ByteStream.h"

class SafeFileWriter : public bStream {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter() override;
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file beside `path` (beside the file a link names). False (with ErrorText)
    // for a blank path, a path too long for its field (`maxPath` characters), another user's link, a
    // target that is not a regular file, an existing file the user may not write ("Can't open file:
    // ..."), or a folder where no file can be made.
    bool Open(const char* path, size_t maxPath = 255);
    // The mode a new file gets (less the umask) from the next Open on; 0666 unless set.
    void SetNewFileMode(mode_t mode) { newFileMode_ = mode; }
    // From the next Open on, the target is a file the program keeps for itself: where the owner rule
    // refuses it (OwnFileRefusal) Open fails, and the refusal is told (TellOwnFileRefusal). A new one
    // is made 0600; an existing one loses the write access of group and others.
    void SetOwnFile() { ownFile_ = true; }
    // Flushes, syncs and closes the temporary file and renames it over the target; false (and the
    // target unchanged) when any write failed or any of these steps fails.
    bool Commit();
    // Drops the temporary file; the target is not touched.
    void Abandon();
    const char* ErrorText() const { return error_.c_str(); }
    // True when the open target is written in place rather than replaced.
    bool WritesInPlace() const { return inPlace_; }

    uint32_t Peek(void* dst, uint32_t n) override;
    uint32_t Read(void* dst, uint32_t n) override;
    uint32_t Write(const void* src, uint32_t n) override;
    bool Seek(uint64_t pos) override;
    uint64_t Tell() override;
    uint64_t Size() override;

private:
    void Fail(const char* what);
    void StartWriteBack();
    void LogInPlaceSave() const;
    void LogNarrowedMode() const;
    bool HoldsSecret() const { return (newFileMode_ & 077) == 0; }
    // The access taken from an existing target: group and others get nothing when it holds a secret,
    // and may not write a file of the program's own.
    mode_t TakenAway() const {
        return (HoldsSecret() ? mode_t{077} : mode_t{0}) | (ownFile_ ? mode_t{S_IWGRP | S_IWOTH} : mode_t{0});
    }

    std::FILE* file_ = nullptr;
    off_t writtenBackTo_ = 0;  // where the disk was last asked to start writing up to
    std::string target_;
    std::string temp_;
    std::string error_;
    bool failed_ = false;
    bool inPlace_ = false;
    std::string whyInPlace_;
    mode_t newFileMode_ = 0666;
    bool ownFile_ = false;
    mode_t narrowedFrom_ = 0;  // the mode of an existing file whose access for others was taken
    mode_t takeAway_ = 0;      // the bits taken from it
};
