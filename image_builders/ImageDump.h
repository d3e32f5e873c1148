#pragma once
// The lines that the image dumps of every family share.

#include <cstddef>
#include <cstdio>

class ImageWriter;

// "AAAA(ddddd) [ xx xx ] " for `n` bytes from image offset `at` (the address counts from 0xE000).
void DumpHexLine(FILE* f, const ImageWriter& out, size_t at, size_t n);
// The hex line, `label`, the bytes as characters ("~" for control bytes, and for bytes above 127 when
// `highAsTilde`), " " and a line break.
void DumpTextLine(FILE* f, const ImageWriter& out, size_t at, size_t n, const char* label, bool highAsTilde);

// Where the dump's head finds the info block's figures.
struct DumpHeadLayout {
    size_t info;          // the program-info block
    size_t fieldWidth;    // 1 or 2 bytes for the block count and the two data figures
    size_t digitalBytes;  // the digital data bytes field
    size_t analogCount;   // the analog block count field
    bool highAsTilde;     // bytes above 127 in the texts print as "~"
};
// "Program V3", the header bytes, the program id, the three names, the three figures and the heading of
// the block table.
void DumpImageHead(FILE* f, const ImageWriter& out, const DumpHeadLayout& at);
