#include "device_access/ProgramFileReader.h"
#include "tools/tools_src/FileUtils.h"

#include <cstdio>
#include <cstring>

namespace {

// A line read in pieces of at most this many characters.
constexpr int kLinePiece = 8191;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool IsBlankLine(const char* line) {
    return line[std::strspn(line, " ,\t\r\n")] == 0;
}

}  // namespace

void DecodeProgramLine(const char* line, int32_t limit, std::vector<uint8_t>* out) {
    if (IsBlankLine(line)) return;
    const size_t length = std::strlen(line);
    for (size_t i = 0; i + 1 < length && static_cast<int32_t>(out->size()) < limit; i += 2)
        out->push_back(static_cast<uint8_t>(HexDigit(line[i]) << 4 | HexDigit(line[i + 1])));
}

bool ReadProgramText(const char* path, int32_t limit, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    FILE* file = OpenFile(path, "rb");  // a regular file only, never waiting on a FIFO
    if (!file) {
        *error = "cannot be opened";
        return false;
    }
    char piece[kLinePiece + 1];
    while (std::fgets(piece, sizeof piece, file)) {
        // A CR LF line reads as the LF line: the LF stays, as the odd last digit of "0a,0b" needs.
        const size_t n = std::strlen(piece);
        if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') {
            piece[n - 2] = '\n';
            piece[n - 1] = 0;
        }
        DecodeProgramLine(piece, limit, out);
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        *error = "read error";
        return false;
    }
    return true;
}
