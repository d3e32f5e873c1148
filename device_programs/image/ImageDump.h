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
