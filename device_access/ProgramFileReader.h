#pragma once
// The device program text file: lines of hexadecimal digit pairs, first byte first.

#include <cstdint>
#include <string>
#include <vector>

// Decodes the file at `path` into at most `limit` bytes. False with `error` when it cannot be read.
bool ReadProgramText(const char* path, int32_t limit, std::vector<uint8_t>* out, std::string* error);

// Decodes one line (its LF counts as a character) and appends its bytes while fewer than `limit` are held.
void DecodeProgramLine(const char* line, int32_t limit, std::vector<uint8_t>* out);
