#pragma once
// Splits a path into drive, directory (with its trailing separator), file name and extension (with
// its dot), and joins chosen parts again. Both "/" and "\" separate directories. A path holding
// two backslashes is a UNC path: host (with an optional ":port"), share, then the local path.

#include <cstddef>
#include <cstdint>
#include <string>

class PathParts {
public:
    enum Part : uint32_t { kDrive = 1, kDirectory = 2, kFileName = 4, kExtension = 8, kLastDirectory = 16 };

    // With useCurrentDirectory set, the current directory is split instead of `path`.
    PathParts(const char* path, uint8_t useCurrentDirectory);

    // The parts whose bits are set, in the order drive (the UNC prefix for a UNC path), directory,
    // file name, extension; kLastDirectory alone gives the directory's last component. Written to
    // `out` (cut to outSize) or, when out is null, to a buffer of this object.
    const char* Compose(uint32_t parts, char* out = nullptr, size_t outSize = 0);
    std::string ComposeText(uint32_t parts) const;

    bool IsUnc() const { return isUnc_; }
    const std::string& Drive() const { return drive_; }
    const std::string& Directory() const { return directory_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& Extension() const { return extension_; }
    const std::string& UncHost() const { return uncHost_; }
    const std::string& UncShare() const { return uncShare_; }
    int32_t Port() const { return port_; }

private:
    void SplitLocal(const std::string& path);

    bool isUnc_ = false;
    std::string drive_, directory_, fileName_, extension_, uncHost_, uncShare_, uncPrefix_;
    int32_t port_ = 0;
    char composed_[1024] = {};
};
