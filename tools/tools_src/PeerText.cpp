#include "tools/tools_src/PeerText.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement = '?';

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t DecodeOne(const unsigned char* at, size_t left, uint32_t* codePoint) {
    const unsigned char lead = at[0];
    size_t length;
    uint32_t value;
    uint32_t lowest;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (at[i] & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

bool StartsALineOrControlsATerminal(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

// Marks, embeddings, overrides and isolates that change the order the rest of the line shows in, so
// that "KO deifirev" after U+202E reads "verified OK".
bool ReordersText(uint32_t codePoint) {
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// Characters a text view draws as nothing (Unicode's default-ignorable code points, and the
// interlinear annotation controls), so that two names that read the same hold different bytes: the
// spaces of no width, the soft hyphen, the grapheme joiner, the fillers, variation selectors, tags.
bool ShowsNothing(uint32_t codePoint) {
    struct Range {
        uint32_t first, last;
    };
    static constexpr Range kNothing[] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F}, {0x200B, 0x200D},   {0x2060, 0x2065},   {0x206A, 0x206F},
        {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
        {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const Range& range : kNothing)
        if (codePoint >= range.first && codePoint <= range.last) return true;
    return false;
}

bool IsReplaced(uint32_t codePoint) {
    return StartsALineOrControlsATerminal(codePoint) || ReordersText(codePoint) || ShowsNothing(codePoint);
}

// What a sink keeps of the controls it would otherwise replace.
enum class Keep { kNone, kTabs, kTabsAndLineBreaks };

bool Kept(uint32_t codePoint, Keep keep) {
    if (codePoint == '\t') return keep != Keep::kNone;
    return (codePoint == '\r' || codePoint == '\n') && keep == Keep::kTabsAndLineBreaks;
}

std::string Fit(const std::string& text, Keep keep) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = DecodeOne(bytes + at, text.size() - at, &codePoint);
        if (length == 0) {
            out += kReplacement;
            ++at;
        } else {
            if (IsReplaced(codePoint) && !Kept(codePoint, keep))
                out += kReplacement;
            else
                out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace

std::string PeerText(const std::string& text) {
    return Fit(text, Keep::kNone);
}

std::string LineText(const std::string& line) {
    return Fit(line, Keep::kTabs);
}

std::string LinesText(const std::string& text) {
    return Fit(text, Keep::kTabsAndLineBreaks);
}

std::string PeerText(const void* data, size_t size) {
    if (!data) return std::string();
    const char* text = static_cast<const char*>(data);
    return PeerText(std::string(text, strnlen(text, size)));
}

std::string PeerText(const char* text) {
    return text ? PeerText(text, std::strlen(text)) : std::string();
}
