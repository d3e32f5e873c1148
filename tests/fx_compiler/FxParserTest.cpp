/*
 * Runs the tokenizer over short texts and compares the sequence of token kinds, with the text
 * added for identifiers, quoted strings and integers. A parser starts in the error kind and moves
 * on one token per NextToken call until it reports the end. The remaining checks cover line
 * counting, overlong words, large numbers and a null text.
 */
#include "fx_compiler/FxParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "kind:text" of every token up to and including the end.
std::string Tokens(const char* text) {
    FxParserImpl parser(text);
    std::string out;
    // The bound keeps a tokenizer that fails to reach the end from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        parser.NextToken();
        if (!out.empty()) out += ' ';
        out += std::to_string(parser.TokenKind());
        if (parser.TokenKind() == kFxpIdentifier || parser.TokenKind() == kFxpQuoted ||
            parser.TokenKind() == kFxpInteger)
            out += std::string(":") + parser.TokenText();
        if (parser.TokenKind() == kFxpEnd) break;
    }
    return out;
}

TEST(FxParser, TokenTable) {
    // Keywords match in any letter case and have kinds of their own. A word counts as an integer
    // only if it is all digits, so "12ab" is an identifier. A character with no kind of its own
    // gives 1 and scanning goes on.
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"a+b", "27:a 1 27:b 0"},
        {"if(x)", "27:if 17 27:x 18 0"},
        {"#1", "27:#1 0"},
        {"12", "28:12 0"},
        {"12ab", "27:12ab 0"},
        {"NOT or And dt dv sin cos sqrt min max mod exp log pow bit",
         "2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 0"},
        {"()[]{}=@*", "17 18 19 20 21 22 23 24 25 0"},
        {"\"quoted text\" x", "26:quoted text 27:x 0"},
        {"\"open", "26:open 0"},
        {"a!$%&'?\\^`|~b", "27:a 1 1 1 1 1 1 1 1 1 1 1 27:b 0"},
        {"\xe9z", "1 27:z 0"},
        {"", "0"},
        {"  \t ", "0"},
        {"T#1_x9", "27:T#1_x9 0"},
        {"a.b", "27:a 1 27:b 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(FxParser, NumbersLinesAndLongWords) {
    FxParserImpl parser("  42\n\n x");
    EXPECT_EQ(parser.TokenKind(), kFxpError);  // before the first token
    parser.NextToken();
    EXPECT_EQ(parser.TokenKind(), kFxpInteger);
    EXPECT_EQ(parser.TokenNumber(), 42);
    EXPECT_EQ(parser.LineNumber(), 0);
    parser.NextToken();
    // Lines count from 0, and both newlines before the x are counted, including the empty line.
    EXPECT_EQ(parser.LineNumber(), 2);
    EXPECT_STREQ(parser.TokenText(), "x");

    std::string word(400, 'w');
    FxParserImpl longWord(word.c_str());
    longWord.NextToken();
    // A word is cut to 255 characters, but all 400 are consumed: the next token is the end, not
    // the rest of the word.
    EXPECT_EQ(std::string(longWord.TokenText()), std::string(255, 'w'));
    longWord.NextToken();
    EXPECT_EQ(longWord.TokenKind(), kFxpEnd);

    FxParserImpl big("99999999999");
    big.NextToken();
    EXPECT_EQ(big.TokenKind(), kFxpInteger);  // no overflow check; the value wraps

    FxParserImpl none(nullptr);
    none.NextToken();
    EXPECT_EQ(none.TokenKind(), kFxpEnd);
}

}  // namespace
