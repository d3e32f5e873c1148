#include "fieldsim/QuotedText.h"

namespace fieldsim {
namespace {

// Counted in bytes, which are never fewer than the characters they make.
constexpr size_t kMostShown = 80;
constexpr char kCutMark[] = "...";

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string Quoted(const std::string& text) {
    if (text.size() <= kMostShown) return "'" + text + "'";
    size_t cut = kMostShown - (sizeof kCutMark - 1);
    // Not inside a character: back to where it starts (a run of stray bytes is cut where it stands).
    for (size_t back = 0; back < 3 && cut > 0 && IsContinuationByte(text[cut]); ++back) --cut;
    return "'" + text.substr(0, cut) + kCutMark + "'";
}

}  // namespace fieldsim
