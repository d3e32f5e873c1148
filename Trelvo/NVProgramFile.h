#pragma once
// The program file of the write-non-volatile job (text lines of hex digits of a program image) and
// the value writes that put a capture back into a device running that program.

#include <cstdint>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"

inline constexpr int32_t kNVProgramImageLimit = 32768;

// One value to write: the block's index and the f32 bits of its value.
struct NVWrite {
    uint8_t blockIndex = 0;
    uint32_t value = 0;
};

struct NVProgram {
    int64_t programId = 0;
    std::vector<NVWrite> writes;
};

// Reads the program file's image: every line that is not blank (blanks around the digits are no part of
// the line), decoded pair by pair, appended up to 32768 bytes. False when the file cannot be opened
// (`opened` false) or yields no byte; false with `error` naming the line when a line holds a character
// that is no hexadecimal digit or an odd number of digits, which no program file holds.
bool ReadNVProgramImage(const char* path, std::vector<uint8_t>* image, bool* opened, std::string* error);

// The program ID of the image and the writes that restore `capture` on a device running it. Every
// offset, size and count from the image is checked against the image, and every value against the
// bytes the capture holds; false with `error` when one does not fit.
bool BuildNVWrites(const std::vector<uint8_t>& image, const NVCapture& capture, NVProgram* out,
                   std::string* error);
