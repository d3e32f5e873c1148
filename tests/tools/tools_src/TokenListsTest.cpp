/*
 * Splits sample texts and compares the whole list of parts with the expected one. sTokens treats a
 * run of separators as one and yields no part for it, while csvTokens keeps the empty field
 * between two commas. The helper All reads the parts through ITokens, so it serves every splitter
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tools_src/TokenLists.h"

namespace {

std::vector<std::string> All(const ITokens& tokens) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tokens.Count(); ++i) out.emplace_back(tokens.Token(i));
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(sTokens, SplitsWordsAndKeepsQuotedParts) {
    struct Case {
        const char* text;
        const char* separators;
        uint8_t trim;
        Texts expected;
    };
    const Case cases[] = {
        {"a  b,,c", nullptr, 0, {"a", "b", "c"}},
        {"", nullptr, 0, {}},
        {" ,\t", nullptr, 0, {}},
        {"x \"two words\" y", nullptr, 0, {"x", "two words", "y"}},
        {"\" padded \"", nullptr, 1, {"padded"}},
        {"\" padded \"", nullptr, 0, {" padded "}},
        {"a\"b c\"d", nullptr, 0, {"ab cd"}},
        {"5-7:9", "-:", 0, {"5", "7", "9"}},
        {"a b,c", " ", 0, {"a", "b,c"}},
    };
    for (const Case& c : cases) {
        sTokens tokens(c.text, c.separators, c.trim);
        EXPECT_EQ(All(tokens), c.expected) << c.text;
    }
    sTokens three("a b c", nullptr, 0);
    // An index below zero gives the first word, while one past the end gives empty text. csvTokens
    // differs: its Token gives empty text on both sides.
    EXPECT_STREQ(three.Token(-4), "a");
    EXPECT_STREQ(three.Token(3), "");
    EXPECT_STREQ(sTokens("", nullptr, 0).Token(0), "");
    cTokens same("a b", nullptr, 0);
    EXPECT_EQ(All(same), (Texts{"a", "b"}));
}

TEST(csvTokens, SplitsFieldsWithQuotesAndEmptyFields) {
    struct Case {
        const char* text;
        uint8_t trim;
        Texts expected;
    };
    // A line of only blanks and commas has no fields at all, yet a comma after real text opens one
    // more: "a," gives two.
    const Case cases[] = {
        {"a,,b", 0, {"a", "", "b"}},
        {"\"x,y\",z", 0, {"x,y", "z"}},
        {"\"say \"\"hi\"\"\"", 0, {"say \"hi\""}},
        {" , ", 0, {}},
        {",", 0, {}},
        {"", 0, {}},
        {"a,", 0, {"a", ""}},
        {" x , y ", 1, {"x", "y"}},
        {" x , y ", 0, {" x ", " y "}},
        {"\"q\"junk,b", 0, {"qunk", "b"}},  // the character after a closing quote is dropped
    };
    for (const Case& c : cases) {
        csvTokens fields(c.text, c.trim);
        EXPECT_EQ(All(fields), c.expected) << c.text;
    }
    csvTokens two("a,b", 0);
    EXPECT_STREQ(two.Token(-1), "");
    EXPECT_STREQ(two.Token(two.Count()), "");
}
