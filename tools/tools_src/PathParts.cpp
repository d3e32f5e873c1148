/*
 * Cuts a path into its parts once, in the constructor, and afterwards only joins the stored parts
 * again. The constructor picks the text, takes off a UNC host, port and share if there are any,
 * and leaves the rest to SplitLocal, which peels off drive, directory and extension in turn; what
 * is left is the file name.
 */
#include "tools/tools_src/PathParts.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/tools_src/TextBasics.h"

namespace {

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

PathParts::PathParts(const char* path, uint8_t useCurrentDirectory) {
    std::string text = path ? path : "";
    if (useCurrentDirectory) {
        char cwd[4096];
        text = getcwd(cwd, sizeof cwd) ? cwd : "";
        // Without a closing separator SplitLocal would take the last directory for a file name.
        if (!text.empty() && !IsPathSeparator(text.back())) text += '/';
    }
    const size_t unc = text.find("\\\\");
    if (unc == std::string::npos) {
        SplitLocal(text);
        return;
    }
    isUnc_ = true;
    std::string rest = text.substr(unc + 2);
    size_t end = rest.find('\\');
    std::string host = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    for (char c : host) {
        if (c != ' ') uncHost_ += c;
    }
    const size_t colon = uncHost_.find(':');
    if (colon != std::string::npos) {
        port_ = std::atoi(uncHost_.c_str() + colon + 1);
        uncHost_.resize(colon);
    }
    end = rest.find('\\');
    uncShare_ = rest.substr(0, end);
    // The backslash after the share stays in the rest: \\srv:80\data\x\a.txt gives host srv, port
    // 80, share data and the local path \x\a.txt.
    rest = end == std::string::npos ? "" : rest.substr(end);
    uncPrefix_ = "\\\\" + uncHost_ + "\\" + uncShare_;
    SplitLocal(rest);
}

void PathParts::SplitLocal(const std::string& path) {
    std::string rest = path;
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        drive_ = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    size_t lastSeparator = std::string::npos;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (IsPathSeparator(rest[i])) lastSeparator = i;
    }
    if (lastSeparator != std::string::npos) {
        directory_ = rest.substr(0, lastSeparator + 1);
        rest = rest.substr(lastSeparator + 1);
    }
    // Searched once the directory is gone, so a dot in a directory name cannot count; a.tar.gz
    // splits into a.tar and .gz.
    const size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        extension_ = rest.substr(dot);
        rest.resize(dot);
    }
    fileName_ = rest;
}

std::string PathParts::ComposeText(uint32_t parts) const {
    // This bit wins over the others: /usr/lib/ gives lib, and a bare / gives an empty text.
    if (parts & kLastDirectory) {
        std::string directory = directory_;
        while (!directory.empty() && IsPathSeparator(directory.back())) directory.pop_back();
        size_t start = directory.size();
        while (start > 0 && !IsPathSeparator(directory[start - 1])) --start;
        return directory.substr(start);
    }
    std::string text;
    if (parts & kDrive) text += isUnc_ ? uncPrefix_ : drive_;
    if (parts & kDirectory) text += directory_;
    if (parts & kFileName) text += fileName_;
    if (parts & kExtension) text += extension_;
    return text;
}

const char* PathParts::Compose(uint32_t parts, char* out, size_t outSize) {
    if (!out) {
        // The object's buffer holds one text, so the next such call overwrites it.
        out = composed_;
        outSize = sizeof composed_;
    }
    return CopyText(out, outSize, ComposeText(parts).c_str());
}
