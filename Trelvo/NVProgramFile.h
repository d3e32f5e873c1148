#pragma once
// The program file of the write-non-volatile job (text lines of hex digits of a program image) and
// the value writes that put a capture back into a device running that program.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"

inline constexpr int32_t kNVProgramImageLimit = 32768;
// The largest program file that is read: every byte of the largest image on a line of its own, as its
// two digits and CR LF, and as many characters again for blank lines and blanks around the digits.
// A file beyond it holds no program, whatever it holds.
inline constexpr int64_t kNVProgramFileLimit = int64_t{kNVProgramImageLimit} * 4 * 2;

// One value to write: the block's index and the f32 bits of its value.
struct NVWrite {
    uint8_t blockIndex = 0;
    uint32_t value = 0;
};

struct NVProgram {
    int64_t programId = 0;
    std::vector<NVWrite> writes;
};

// Reads the program file's image a piece at a time, so that the window stays alive between the pieces
// and a stop ends the read: every line that is not blank (blanks around the digits are no part of the
// line), decoded pair by pair, appended up to 32768 bytes. A line that holds a character that is no
// hexadecimal digit or an odd number of digits, which no program file holds, ends the read with an
// error naming the line; so does a file larger than kNVProgramFileLimit, before any of it is read, or
// one that grows past it while it is read.
class NVProgramImageReader {
public:
    // False when the file cannot be opened (Opened() false) or is too large (Error() names its size).
    bool Open(const char* path);
    // Reads about `bytes` more characters (whole lines); true once the file is read to its end or the
    // read failed (Error() not empty).
    bool ReadPiece(int64_t bytes);
    bool Opened() const { return file_ != nullptr; }
    const std::string& Error() const { return error_; }
    // The image, once ReadPiece returned true without an error; empty when the file yields no byte.
    const std::vector<uint8_t>& Image() const { return image_; }

private:
    // Reads one line of any length without its line feed, every byte of it (a NUL byte too, which a
    // line read as C text would end at, dropping the rest of the line and joining the next to it); false
    // at the end of the file or past the size limit.
    bool ReadLine(std::string* line);
    // Appends the line's bytes; false with the error when the line is no line of hexadecimal digits.
    bool DecodeLine(const std::string& line);

    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
    std::string error_;
    std::vector<uint8_t> image_;
    int64_t read_ = 0;
    int64_t lineNumber_ = 0;
};

// The whole read at once: false when the file cannot be opened (`opened` false) or yields no byte, or
// with `error` when it cannot be used.
bool ReadNVProgramImage(const char* path, std::vector<uint8_t>* image, bool* opened, std::string* error);

// The program ID of the image and the writes that restore `capture` on a device running it. Every
// offset, size and count from the image is checked against the image, and every value against the
// bytes the capture holds; false with `error` when one does not fit.
bool BuildNVWrites(const std::vector<uint8_t>& image, const NVCapture& capture, NVProgram* out,
                   std::string* error);
