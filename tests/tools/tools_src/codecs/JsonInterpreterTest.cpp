/*
 * Checks how the JSON reader finds values by path, how strict its typed getters are, and which
 * texts it accepts as JSON at all. The first two tests look values up in one shared document,
 * while the last builds a small text for each case. Broken text still yields an interpreter
 * object; the failure shows only at the first get, with a parse error distinct from the getters'
 * own messages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "transports/http_json/JsonInterpreter.h"

namespace {

// Some members exist for one case: "a.b" can only be reached with a quoted path, "text" holds
// digits in a string that GetInteger must refuse, and 1e300 is beyond the range of a float.
const char* const kDocument = R"({"data": [{"value": 1}, {"value": 7, "on": true, "off": false}],
  "label": "abcd", "ratio": 0.25, "big": 1e300, "a.b": {"c": 5}, "text": "12"})";

}  // namespace

TEST(JsonInterpreter, PathsSelectMembersWithoutCaseAndElementsByIndex) {
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(kDocument));
    const char* err = nullptr;
    // Path syntax is lenient: repeated dots, commas, blanks and tabs all separate steps, quotes
    // keep a dot inside a name, and "[1x]" counts as index 1.
    const struct {
        const char* path;
        int32_t value;
    } integers[] = {{"data.[1].value", 7},       {"DATA.[1].VALUE", 7}, {"data..[0].value", 1},
                    {" data , .[1]\t.value", 7}, {"\"a.b\".c", 5},      {"data.[1x].value", 7}};
    for (const auto& c : integers) {
        // No case expects -1, so a get that reports success without writing is caught.
        int32_t value = -1;
        EXPECT_TRUE(json->GetInteger(c.path, &value, &err)) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
    }
    bool on = false;
    EXPECT_TRUE(json->GetBool("data.[1].on", &on, &err));
    EXPECT_TRUE(on);
    // The variable still holds true from the get above, so this also proves that false is really
    // written.
    EXPECT_TRUE(json->GetBool("data.[1].off", &on, &err));
    EXPECT_FALSE(on);
    float ratio = 0;
    EXPECT_TRUE(json->GetFloat("ratio", &ratio, &err));
    EXPECT_FLOAT_EQ(ratio, 0.25f);
    double big = 0;
    EXPECT_TRUE(json->GetDouble("big", &big, &err));
    EXPECT_DOUBLE_EQ(big, 1e300);
}

TEST(JsonInterpreter, FailuresSayWhat) {
    std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(kDocument));
    const char* err = nullptr;
    int32_t value = 0;
    // In order: no path, an absent member, an index past the two elements, a negative index, a
    // member of a string, an index beyond 32 bits, an index into an object, and a number held as a
    // string.
    for (const char* path : {"", "missing", "data.[2].value", "data.[-1].value", "label.x",
                             "data.[99999999999]", "[0]", "text"}) {
        EXPECT_FALSE(json->GetInteger(path, &value, &err)) << path;
        EXPECT_STREQ(err, " GetInteger Error ") << path;
    }
    // "abcd" needs 5 bytes with its NUL, so a buffer of 4 is refused and one of exactly 5 is
    // enough.
    char four[4];
    EXPECT_FALSE(json->GetString("label", four, sizeof four, &err));
    EXPECT_STREQ(err, "buffer too small, requires 5 bytes");
    char five[5];
    EXPECT_TRUE(json->GetString("label", five, sizeof five, &err));
    EXPECT_STREQ(five, "abcd");
    // Numbers are not converted to text, so a string get on a number fails.
    EXPECT_FALSE(json->GetString("ratio", five, sizeof five, &err));
    EXPECT_STREQ(err, " GetString Error ");
    double number = 0;
    EXPECT_FALSE(json->GetDouble("label", &number, &err));
    EXPECT_STREQ(err, " GetFloat Error ");
    bool flag = false;
    EXPECT_FALSE(json->GetBool("nothing", &flag, &err));
    EXPECT_STREQ(err, " GetBool Error ");

    // A null text is treated like malformed text and must not crash the creation.
    for (const char* text : {"{not json", "", static_cast<const char*>(nullptr)}) {
        std::unique_ptr<JsonInterpreter> broken(CreateJsonInterpreter(text));
        EXPECT_FALSE(broken->GetInteger("data", &value, &err));
        EXPECT_STREQ(err, "Parse error:: not valid json");
    }
}

// A text is one JSON value: two answers run together, or anything else after the value but JSON's
// own whitespace, make the whole text not valid, so that neither answer is read.
TEST(JsonInterpreter, NothingButWhitespaceMayFollowTheValue) {
    using namespace std::string_literals;
    // JSON's whitespace is space, tab, carriage return and line feed only. The s suffix keeps the
    // bytes after an embedded NUL, which a plain literal would lose when converted to std::string.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {R"({"v":"1"})", true},
        {" \t\r\n{\"v\":\"1\"} \t\r\n", true},
        {R"({"v":"1"}{"v":"2"})", false},
        {"{\"v\":\"1\"}\n{\"v\":\"2\"}", false},
        {"{\"v\":\"1\"}\0{\"v\":\"2\"}"s, false},
        {"{\"v\":\"1\"}\0"s, false},
        {R"({"v":"1"}x)", false},
        {R"({"v":"1"}])", false},
        {"{\"v\":\"1\"}\x0b", false},
        {"{\"v\":\"1\"}\x1c", false},
        {"{\"v\":\"1\"}\xc2\x85", false},      // NEL, a C1 control
        {"{\"v\":\"1\"}\xe2\x80\xa8", false},  // LINE SEPARATOR
        {"{\"v\":\"1\"}\xc2\xa0", false},      // NO-BREAK SPACE
    };
    for (const auto& c : cases) {
        // The length is passed along, so a NUL and whatever follows it belong to the text and make
        // it invalid.
        std::unique_ptr<JsonInterpreter> json(CreateJsonInterpreter(c.text.data(), c.text.size()));
        char value[8] = {};
        const char* err = nullptr;
        EXPECT_EQ(json->GetString("v", value, sizeof value, &err), c.valid) << c.text;
        if (c.valid) {
            EXPECT_STREQ(value, "1") << c.text;
        } else {
            EXPECT_STREQ(err, "Parse error:: not valid json") << c.text;
        }
        // The text up to its first NUL reads the same.
        const std::string upToNul(c.text.c_str());
        // Without a length the text ends at its first NUL. An object followed by a NUL and a
        // second object is then just the first object and reads well, while texts without a NUL
        // keep their verdict.
        std::unique_ptr<JsonInterpreter> asText(CreateJsonInterpreter(upToNul.c_str()));
        EXPECT_EQ(asText->GetString("v", value, sizeof value, &err),
                  upToNul.size() == c.text.size() ? c.valid : true)
            << c.text;
    }
}
