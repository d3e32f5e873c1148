// The EM record: the message, HTML-escaped, cut into literal pieces and "%name" value pieces.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_builders/BlockFields.h"
#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/Dev32Records.h"
#include "project_model/DataBlocks.h"
#include "tools/tools_src/TextUtils.h"

namespace {

// HtmlEscape is handed this as its output limit, so the pieces are cut from at most this much
// escaped text.
constexpr size_t kEscapedSize = 4046;
constexpr size_t kLiteralRun = 63;
constexpr size_t kNameRun = 31;
constexpr size_t kSegmentText = 64;

// The kind is 0 for literal text, 1 for an analog value and 2 for a digital one. Literals carry
// kNone16 as their block, and for the other kinds the text is a printf format.
struct Segment {
    uint32_t kind;
    uint16_t block;
    std::string text;
};

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A name that matches no block does not stop the build: it becomes the literal "?name?", so the
// mail itself shows which name was not found.
Segment ValueSegment(DEV32ProgImpl& b, const std::string& name) {
    const uint16_t number = b.BlockIndexByName(name.c_str());
    if (number == dev32::kNone16 || number >= b.blocks.size()) return {0, dev32::kNone16, "?" + name + "?"};
    FncBlkDef& block = *b.blocks[number];
    if (block.IsDigital()) return {2, number, "%s"};
    char format[96];
    const int decimals = block.valueFormat.formatIndex;
    char units[sizeof block.valueFormat.units + 1] = {};
    std::memcpy(units, block.valueFormat.units, sizeof block.valueFormat.units);
    // Units end up inside a printf format, where a bare percent sign would start a conversion. One
    // decimal with units "%" gives "%0.1f %%"; one decimal with units "bar" gives "%0.1f bar".
    if (std::strchr(units, '%'))
        std::snprintf(format, sizeof format, "%%0.%df %%%%", decimals);
    else
        std::snprintf(format, sizeof format, "%%0.%df %s", decimals, units);
    return {1, number, format};
}

std::vector<Segment> Segments(DEV32ProgImpl& b, const char* message) {
    std::vector<char> escaped(kEscapedSize, 0);
    HtmlEscape(message, 0, escaped.data(), static_cast<uint32_t>(escaped.size()));
    std::vector<Segment> pieces;
    const char* p = escaped.data();
    // "Level %Tank1 now" yields "Level ", the value of Tank1 and " now". Literals longer than 63
    // characters continue in the next piece, and each pass consumes at least one character, so the
    // loop ends.
    while (*p) {
        if (*p == '%') {
            ++p;
            size_t n = 0;
            while (n < kNameRun && IsNameChar(p[n])) ++n;
            pieces.push_back(ValueSegment(b, std::string(p, n)));
            p += n;
            continue;
        }
        size_t n = 0;
        while (n < kLiteralRun && p[n] && p[n] != '%') ++n;
        pieces.push_back({0, dev32::kNone16, std::string(p, n)});
        p += n;
    }
    return pieces;
}

}  // namespace

void PutMail(DEV32ProgImpl& b, EMFncBlkDef* em) {
    b.hasMail = true;
    b.out.Put16(b.BlockIndexByName(em->trigger));
    PutBlockByte(b, em, "param", em->param);
    b.out.PutPadded(em->recipients, sizeof em->recipients - 1, 0);
    b.out.Put8(0);
    b.out.PutPadded(em->subject, sizeof em->subject - 1, 0);
    b.out.Put8(0);
    const std::vector<Segment> segments = Segments(b, em->message);
    if (segments.size() > 0xFFFF) b.OverCapacity();
    b.out.Put16(static_cast<uint32_t>(segments.size()));
    for (const Segment& s : segments) {
        // A segment takes 70 bytes: 4 for the kind, 2 for the block, 63 of text and a closing
        // zero.
        b.out.Put32(s.kind);
        b.out.Put16(s.block);
        b.out.PutPadded(s.text.c_str(), kSegmentText - 1, 0);
        b.out.Put8(0);
    }
}
