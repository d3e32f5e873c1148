/*
 * Splits formula text into tokens, one for each NextToken call. The call skips blanks while
 * counting lines, classes the first character and from that sets the token's kind, text and
 * number, leaving the position behind the token. At the end of the text the position stays put, so
 * further calls report the end again.
 */
#include "device_programs/FxParser.h"

#include <cstring>

#include "device_programs/FxWords.h"

namespace {

enum CharClass { kLetter, kDigit, kPunctuation, kQuote, kBlank, kOther, kEnd };

CharClass ClassOf(unsigned char c) {
    // Zero must be caught here: the strchr below would find it as the terminator of its list.
    if (c == 0 || c == 127) return kEnd;
    if (c < 32 || c == ' ') return kBlank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#') return kLetter;
    if (c >= '0' && c <= '9') return kDigit;
    if (c == '"') return kQuote;
    if (std::strchr("()*+,-./:;<=>@[]{}", c)) return kPunctuation;
    // "!$%&'?\^`|~" and every code from 128 up.
    return kOther;
}

// The order fixes the token kinds: a keyword's kind is kFxpFirstKeyword plus its index, so "not"
// adds 0 and "bit" adds 14. The search loop's bound of 15 must follow the list's length.
const char* const kKeywords[] = {"not", "or",  "and", "dt",  "dv",  "sin", "cos", "sqrt",
                                 "min", "max", "mod", "exp", "log", "pow", "bit"};
// Order matters here too: "(" adds 0 to kFxpFirstDelimiter and "*" adds 8.
const char kDelimiters[] = "()[]{}=@*";

}  // namespace

FxParserImpl::FxParserImpl(const char* text) : text_(text ? text : "") {}

void FxParserImpl::SetText(const char* from, int32_t length) {
    // Longer texts are cut to 255 characters plus the NUL; the position still moves past the whole
    // token.
    int32_t n = length < 255 ? length : 255;
    std::memcpy(tokenText_, from, static_cast<size_t>(n));
    tokenText_[n] = 0;
}

void FxParserImpl::NextToken() {
    number_ = 0;
    while (ClassOf(static_cast<unsigned char>(text_[position_])) == kBlank) {
        if (text_[position_] == '\n') ++line_;
        ++position_;
    }
    const char* p = text_ + position_;
    CharClass cls = ClassOf(static_cast<unsigned char>(*p));
    switch (cls) {
        case kEnd:
            kind_ = kFxpEnd;
            tokenText_[0] = 0;
            return;
        case kLetter:
        case kDigit: {
            int32_t n = 1;
            bool allDigits = cls == kDigit;
            while (true) {
                CharClass c = ClassOf(static_cast<unsigned char>(p[n]));
                if (c != kLetter && c != kDigit) break;
                if (c != kDigit) allDigits = false;
                ++n;
            }
            position_ += n;
            SetText(p, n);
            if (allDigits) {
                uint32_t value = 0;  // wraps like a 32-bit register on overflow
                // For example, 4294967297 wraps to 1, and 4294967295 is stored as -1.
                for (int32_t i = 0; i < n; ++i) value = value * 10u + static_cast<uint32_t>(p[i] - '0');
                number_ = static_cast<int32_t>(value);
                kind_ = kFxpInteger;
                return;
            }
            if (cls == kLetter) {
                for (int32_t k = 0; k < 15; ++k) {
                    if (IsKeywordAt(p, n, kKeywords[k])) {
                        kind_ = kFxpFirstKeyword + k;
                        return;
                    }
                }
            }
            // Also reached by words that start with a digit but hold a letter, such as "2x".
            kind_ = kFxpIdentifier;
            return;
        }
        case kPunctuation: {
            const char* d = std::strchr(kDelimiters, *p);
            // Punctuation outside the delimiter list, such as "+", becomes an error token that
            // keeps its character.
            kind_ = d ? kFxpFirstDelimiter + static_cast<int32_t>(d - kDelimiters) : kFxpError;
            SetText(p, 1);
            ++position_;
            return;
        }
        case kQuote: {
            // An unclosed quote takes the rest of the text and stops at its end.
            const char* close = std::strchr(p + 1, '"');
            int32_t n =
                close ? static_cast<int32_t>(close - (p + 1)) : static_cast<int32_t>(std::strlen(p + 1));
            SetText(p + 1, n);
            // For "ab" in quotes n is 2 and the position moves by 4; without the closing quote it
            // moves by 3, onto the NUL.
            position_ += 1 + n + (close ? 1 : 0);
            kind_ = kFxpQuoted;
            return;
        }
        case kBlank:
        case kOther:
            break;
    }
    // Stepping over the character keeps a caller that reads on after an error from meeting it
    // forever.
    SetText(p, 1);
    ++position_;
    kind_ = kFxpError;
}
