// TXT blocks: the thresholds between neighbouring values and a label per value.

#include <algorithm>
#include <cstring>

#include "image_builders/BlockData.h"
#include "image_builders/BlockFields.h"
#include "image_builders/CompactImageBuilder.h"
#include "image_builders/Encodings.h"
#include "program_image/HwType.h"
#include "project_model/DataBlocks.h"

namespace {

// `width` characters of the text from `from` on, space-padded.
void PutTextPart(CompactImageBuilder& b, const char* text, size_t from, size_t width) {
    // A start at or past the end of the text gives a part of spaces only, so a short label is
    // never read beyond its terminator.
    const size_t length = strnlen(text, 256);
    b.out.PutPadded(from < length ? text + from : "", width, ' ');
}

// Three segment codes, 0xFF for each position past the end of the text, and five zeros make 8
// bytes, as many as a text label of the default width.
void PutSevenSegmentLabel(CompactImageBuilder& b, const char* text) {
    const size_t n = strnlen(text, 3);
    for (size_t i = 0; i < 3; ++i)
        b.out.Put8(i < n ? SevenSegment(static_cast<unsigned char>(text[i])) : 0xFF);
    b.out.PutZeros(5);
}

}  // namespace

void AppendTextList(CompactImageBuilder& b, TXTFncBlkDef* t) {
    const size_t limit = b.IsPic18() ? 30 : 128;
    // The count byte, the thresholds and the labels all go by this n, so 40 entries on a PIC18 are
    // written as 30 throughout.
    const size_t n = std::min(t->entries.size(), limit);
    const bool wideLabels = b.IsPic18() && b.version >= 27;
    PutValueOperand(b, t->input);
    b.out.Put8(static_cast<uint32_t>(n));
    size_t width = 8;
    if (wideLabels) {
        if (HwTypeIn(b.hwType, {kHwPic18Model22, kHwPic18Model24, kHwPic18Model25}))
            width = 10;
        else if (b.hwType == kHwPic18Model30)
            width = 21;
        b.out.Put8(static_cast<uint32_t>(width));
    }
    PutTextThresholds(b, t, n);
    const bool textLabels = b.IsPic18() || HasTextLabels(b.hwType);
    for (size_t i = 0; i < n; ++i) {
        if (textLabels)
            PutTextPart(b, t->entries[i].text, 0, width);
        else
            PutSevenSegmentLabel(b, t->entries[i].text);
    }
    // Below version 27 characters 9 and 10 follow in a second pass, after all the 8-character
    // parts: "Overheated" is stored as "Overheat" and, later, "ed".
    if (b.IsPic18() && !wideLabels)
        for (size_t i = 0; i < n; ++i) PutTextPart(b, t->entries[i].text, 8, 2);
}
