/*
 * Splits a text once, in the constructor, into strings the list owns; the token pointers handed
 * out stay valid only as long as the list does. Both splitters walk the text one character at a
 * time, sTokens with a quote flag and an open-word flag, csvTokens with three states. Optional
 * trimming runs last, when the quotes are already gone, so it also strips blanks and commas that
 * were quoted.
 */
#include "tools/tools_src/TokenLists.h"

#include <cstring>

#include "tools/tools_src/TextBasics.h"

namespace {

constexpr const char* kStandardSeparators = " ,\t\n\r";

void TrimEach(std::vector<std::string>* items) {
    for (std::string& item : *items) {
        // TrimText needs a writable, terminated buffer. Assigning back stops at the first zero
        // byte, which drops the cleared tail; an item trimmed to nothing stays in the list as an
        // empty one.
        std::vector<char> buffer(item.begin(), item.end());
        buffer.push_back(0);
        TrimText(buffer.data(), nullptr);
        item = buffer.data();
    }
}

}  // namespace

sTokens::sTokens(const char* text, const char* separators, uint8_t trimEach) {
    if (!text) return;
    if (!separators) separators = kStandardSeparators;
    bool inQuotes = false;
    bool open = false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        // A quote neither opens nor ends a word: a"b c"d gives the one word "ab cd", and a pair of
        // quotes with nothing between them gives none.
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (!inQuotes && std::strchr(separators, c)) {
            open = false;
            continue;
        }
        if (!open) {
            tokens_.emplace_back();
            open = true;
        }
        tokens_.back().push_back(c);
    }
    if (trimEach) TrimEach(&tokens_);
}

const char* sTokens::Token(int32_t i) const {
    if (tokens_.empty()) return "";
    if (i < 1) return tokens_.front().c_str();
    if (i >= Count()) return "";
    return tokens_[static_cast<size_t>(i)].c_str();
}

csvTokens::csvTokens(const char* text, uint8_t trimEach) {
    if (IsBlankText(text)) return;
    enum State { kOutside, kInside, kAfterQuote } state = kOutside;
    // The first field exists before any comma is met, so "a,,b" gives three fields, the middle one
    // empty.
    fields_.emplace_back();
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        switch (state) {
            case kOutside:
                if (c == '"') {
                    state = kInside;
                } else if (c == ',') {
                    fields_.emplace_back();
                } else {
                    fields_.back().push_back(c);
                }
                break;
            case kInside:
                if (c == '"') {
                    state = kAfterQuote;
                } else {
                    fields_.back().push_back(c);
                }
                break;
            case kAfterQuote:
                // Only the character after a quote tells whether it closed the field or was the
                // first of a doubled pair: "a""b" is read as a"b.
                if (c == '"') {
                    fields_.back().push_back('"');
                    state = kInside;
                } else if (c == ',') {
                    fields_.emplace_back();
                    state = kOutside;
                } else {
                    state = kOutside;
                }
                break;
        }
    }
    if (trimEach) TrimEach(&fields_);
}

const char* csvTokens::Token(int32_t i) const {
    if (i < 0 || i >= Count()) return "";
    return fields_[static_cast<size_t>(i)].c_str();
}
