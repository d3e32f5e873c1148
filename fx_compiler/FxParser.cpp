/*
 * Cuts a formula into tokens, one for each call of NextToken. The call skips blanks, sorts the
 * next character into a class, and the class decides how far the token reaches. Kind, number and
 * text are overwritten each time, so a caller must use them before it moves on. position_ only
 * moves forward and stays put at the end of the text.
 */
#include "fx_compiler/FxParser.h"

#include <cstring>

#include "fx_compiler/FxWords.h"

namespace {

enum class TextClass { kLetter, kDigit, kPunctuation, kQuote, kBlank, kOther, kEnd };

TextClass TextClassOf(unsigned char c) {
    // Code 127 ends the text just as the closing zero does.
    if (c == 0 || c == 127) return TextClass::kEnd;
    if (c < 32 || c == ' ') return TextClass::kBlank;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#') return TextClass::kLetter;
    if (c >= '0' && c <= '9') return TextClass::kDigit;
    if (c == '"') return TextClass::kQuote;
    // strchr would also find the string's closing zero, but code 0 has already returned above.
    if (std::strchr("()*+,-./:;<=>@[]{}", c)) return TextClass::kPunctuation;
    // "!$%&'?\^`|~" and every code from 128 up.
    return TextClass::kOther;
}

const char* const kParserKeywords[] = {"not", "or",  "and", "dt",  "dv",  "sin", "cos", "sqrt",
                                       "min", "max", "mod", "exp", "log", "pow", "bit"};
const char kDelimiters[] = "()[]{}=@*";

}  // namespace

FxParserImpl::FxParserImpl(const char* text) : text_(text ? text : "") {}

void FxParserImpl::SetText(const char* from, int32_t length) {
    // Longer text is cut to 255 characters to leave room for the zero. Callers advance position_
    // by the full length, so the cut part is not read again as another token.
    int32_t n = length < 255 ? length : 255;
    std::memcpy(tokenText_, from, static_cast<size_t>(n));
    tokenText_[n] = 0;
}

void FxParserImpl::NextToken() {
    number_ = 0;
    while (TextClassOf(static_cast<unsigned char>(text_[position_])) == TextClass::kBlank) {
        if (text_[position_] == '\n') ++line_;
        ++position_;
    }
    const char* p = text_ + position_;
    TextClass cls = TextClassOf(static_cast<unsigned char>(*p));
    switch (cls) {
        case TextClass::kEnd:
            kind_ = kFxpEnd;
            tokenText_[0] = 0;
            return;
        case TextClass::kLetter:
        case TextClass::kDigit: {
            int32_t n = 1;
            bool allDigits = cls == TextClass::kDigit;
            while (true) {
                TextClass c = TextClassOf(static_cast<unsigned char>(p[n]));
                if (c != TextClass::kLetter && c != TextClass::kDigit) break;
                if (c != TextClass::kDigit) allDigits = false;
                ++n;
            }
            position_ += n;
            SetText(p, n);
            // Only a run made wholly of digits is a number: "12" is an integer, while "12ab" falls
            // through to identifier. The value 4294967297 wraps to 1.
            if (allDigits) {
                uint32_t value = 0;  // wraps like a 32-bit register on overflow
                for (int32_t i = 0; i < n; ++i) value = value * 10u + static_cast<uint32_t>(p[i] - '0');
                number_ = static_cast<int32_t>(value);
                kind_ = kFxpInteger;
                return;
            }
            if (cls == TextClass::kLetter) {
                // The position in the table gives the kind, "not" 2 and "bit" 16, so the order of
                // the table and its count of 15 must agree with FxParserKind.
                for (int32_t k = 0; k < 15; ++k) {
                    if (IsKeywordAt(p, n, kParserKeywords[k])) {
                        kind_ = kFxpFirstKeyword + k;
                        return;
                    }
                }
            }
            kind_ = kFxpIdentifier;
            return;
        }
        case TextClass::kPunctuation: {
            const char* d = std::strchr(kDelimiters, *p);
            // '*' stands at index 8 and gets 17 + 8 = 25. Punctuation outside the delimiter list,
            // such as '+', becomes an error token.
            kind_ = d ? kFxpFirstDelimiter + static_cast<int32_t>(d - kDelimiters) : kFxpError;
            SetText(p, 1);
            ++position_;
            return;
        }
        case TextClass::kQuote: {
            // An unclosed quote takes the rest of the text and stops at its end.
            const char* close = std::strchr(p + 1, '"');
            int32_t n =
                close ? static_cast<int32_t>(close - (p + 1)) : static_cast<int32_t>(std::strlen(p + 1));
            SetText(p + 1, n);
            // Steps over both quotes and the text between them: "ab" in quotes moves 4. Without a
            // closing quote, position_ lands on the final zero.
            position_ += 1 + n + (close ? 1 : 0);
            kind_ = kFxpQuoted;
            return;
        }
        case TextClass::kBlank:
        case TextClass::kOther:
            break;
    }
    SetText(p, 1);
    ++position_;
    kind_ = kFxpError;
}
