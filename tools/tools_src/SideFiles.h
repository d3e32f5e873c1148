#pragma once
// Side files: whole files named "<name>.bin" in the program's own folder (weather and history
// caches), without a header. They are files the program keeps for itself: where the owner rule
// refuses one (OwnFileRefusal) it is neither read nor written, and that is told once. A name must be a plain
// file name: one with a directory part, a drive or
// "." / ".." is refused as a file that cannot be opened.

#include <cstdint>

// The size of the file, -1 when it cannot be opened.
int32_t BinFileSize(const char* name);
// Reads min(file size, max) bytes from the start; -1 with *err = "Cannot open file for reading".
int32_t BinFileRead(const char* name, uint8_t* buf, int32_t max, const char** err);
// Creates or empties the file and writes the bytes; false with *err = "Cannot open file for writing"
// (also where a symbolic link or anything but a file stands under the name), or "Error writing
// file" when not every byte reached the disk.
bool BinFileWrite(const char* name, const uint8_t* data, int32_t len, const char** err);
// False with *err = "Error deleting file" when that fails (also for a missing file).
bool BinFileDelete(const char* name, const char** err);
