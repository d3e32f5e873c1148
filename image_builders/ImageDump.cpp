// The text dump of a PIC18 or Dravik image.

#include <cstdio>

#include "image_builders/CompactImageBuilder.h"
#include "image_builders/ImageDump.h"
#include "tools/tools_src/PeerText.h"

// The hex address counts from 0xE000 but the decimal one from 0xE001, so offset 0 prints as
// E000(57345). Bytes past the buffer read as 0 and print as 00.
void DumpHexLine(FILE* f, const ImageWriter& out, size_t at, size_t n) {
    std::fprintf(f, "%04X(%05d) [ ", static_cast<unsigned>(0xE000 + at), static_cast<int>(0xE001 + at));
    for (size_t i = 0; i < n; ++i) std::fprintf(f, "%02X ", out.Get8(at + i));
    std::fprintf(f, "] ");
}

void DumpTextLine(FILE* f, const ImageWriter& out, size_t at, size_t n, const char* label, bool highAsTilde) {
    DumpHexLine(f, out, at, n);
    std::fprintf(f, "%s", label);
    for (size_t i = 0; i < n; ++i) {
        // The byte is unsigned, so the test for values above 127 works whether or not char is
        // signed.
        const uint8_t c = out.Get8(at + i);
        if (c < 32 || (highAsTilde && c > 127))
            std::fprintf(f, "~");
        else
            std::fprintf(f, "%c", c);
    }
    std::fprintf(f, " \n");
}

void DumpImageHead(FILE* f, const ImageWriter& out, const DumpHeadLayout& at) {
    // Both branches are promoted to int, which is what the %d formats below expect.
    auto number = [&](size_t offset) { return at.fieldWidth == 1 ? out.Get8(offset) : out.Get16(offset); };
    std::fprintf(f, "Program V3\n");
    DumpHexLine(f, out, 0, 2);
    std::fprintf(f, "\n");
    // The info block starts with an 8-byte id, then texts of 16, 16 and 8 bytes, which puts the
    // block count at offset 48.
    DumpHexLine(f, out, at.info, 8);
    std::fprintf(f, "Program ID\n");
    DumpTextLine(f, out, at.info + 8, 16, "Project Name:", at.highAsTilde);
    DumpTextLine(f, out, at.info + 24, 16, "Dev Name:", at.highAsTilde);
    DumpTextLine(f, out, at.info + 40, 8, "Software Version:", at.highAsTilde);
    DumpHexLine(f, out, at.info + 48, at.fieldWidth);
    std::fprintf(f, "Number of blocks:%d\n", number(at.info + 48));
    DumpHexLine(f, out, at.digitalBytes, at.fieldWidth);
    std::fprintf(f, "Number of digital data bytes:%d\n", number(at.digitalBytes));
    DumpHexLine(f, out, at.analogCount, at.fieldWidth);
    std::fprintf(f, "Number of analog data words:%d\n", number(at.analogCount));
    std::fprintf(f, "\nblk info table & defs\n");
    std::fprintf(f, "                                    fmt,type,dix,nvix,mbaddr,coffset,name,type\n");
}

void CompactImageBuilder::Dump(FILE* f) {
    if (!f) return;
    const size_t info = infoOffset;
    // These images keep the three figures as single bytes next to each other, at 48, 49 and 50 of
    // the info block.
    DumpImageHead(f, out, {info, 1, info + 49, info + 50, true});
    // The entry size is read back from the header, so the loop fits families with entries of
    // different lengths.
    const size_t size = out.Get8(6);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t entry = tableOffset + i * size;
        DumpHexLine(f, out, entry, size);
        const int32_t type = out.Get8(entry + 1);
        const std::optional<BlockType> known = KnownBlockType(type);
        // The columns follow the printed heading, not the order in the entry: the NV index at
        // offset 7 comes before the register at 3 and the data offset at 5. An unknown type prints
        // an empty name.
        std::fprintf(f, "%02X,%d,%02d,%02d,%04d,%04d (%s):%s\n", out.Get8(entry), type, out.Get8(entry + 2),
                     out.Get16(entry + 7), out.Get16(entry + 3), out.Get16(entry + 5),
                     PeerText(blocks[i]->GetName()).c_str(), known ? BlockTypeName(*known) : "");
    }
    std::fprintf(f, "\nInput Def table\n");
    std::fprintf(f, "port, blk\n");
    // The count comes from the info block and the table's position from header offset 15; each row
    // is two bytes, port then block.
    const size_t count = out.Get8(info + inputCountOffset);
    const size_t table = out.Get16(15);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(f, "%d, %d\n", out.Get8(table + 2 * i), out.Get8(table + 2 * i + 1));
    std::fprintf(f, "\n");
}
