/*
 * Feeds short name=value texts and temporary files to a LogNameMgr and checks what its lookups,
 * typed getters, setters and file functions give back. A lookup takes a name and a zero-based
 * index that counts the entries of that name in their order. Store builds the object from a text,
 * or without one when given null, and the SettingsFile fixture supplies the path for the tests
 * that touch the disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tools/tools_src/LogNameMgr.h"

namespace {

std::unique_ptr<LogNameMgr> Store(const char* text) {
    return std::unique_ptr<LogNameMgr>(CreateLogNameMgr(text));
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep this path apart from those of other tests and of
        // runs at the same time.
        path_ = ::testing::TempDir() + "settings_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before the code under test opens it.
    void Write(const std::string& text) { std::ofstream(path_) << text; }
    std::string path_;
};

}  // namespace

TEST(LogNameMgr, LinesCommentsAndDuplicates) {
    // Spaces around name and value are trimmed, so " a = 3 " becomes the second entry of a. The
    // line starting with ! and the line without = give no value, and the last line counts without
    // a newline.
    auto store = Store("a=1\n! b=2\n a = 3 \nc\n = 4\nempty=\nlast=9");
    EXPECT_STREQ(store->GetValue("a", 0), "1");
    EXPECT_STREQ(store->GetValue("a", 1), "3");
    EXPECT_STREQ(store->GetValue("a", 2), "");
    EXPECT_STREQ(store->GetValue("b", 0), "");
    EXPECT_STREQ(store->GetValue("! b", 0), "");
    EXPECT_STREQ(store->GetValue("c", 0), "");
    EXPECT_STREQ(store->GetValue("last", 0), "9");
    // 77 is a marker: an entry with an empty value and an index past the last entry must both fail
    // without touching the output.
    int32_t v = 77;
    EXPECT_FALSE(store->GetInt("empty", &v, 0));
    EXPECT_FALSE(store->GetInt("last", &v, 1));
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(store->GetInt("a", &v, 1));
    EXPECT_EQ(v, 3);
}

TEST(LogNameMgr, ValueWithTheLineByteHoldsSeveralLines) {
    // The byte 0xBB inside a value stands for a line break and comes back as \n.
    auto store = Store("Text=first\xBBsecond");
    EXPECT_STREQ(store->GetValue("Text", 0), "first\nsecond");
}

TEST(LogNameMgr, TypedGetters) {
    auto store =
        Store("on=on\nyes=TRUE\nt=true\nblank= , \nf= 2.5\nn=-12abc\nbig=99999999999\nlist= x , y ,z");
    uint8_t b = 9;
    EXPECT_TRUE(store->GetBool("on", &b, 0));
    EXPECT_EQ(b, 1);
    // The result says that a value was present, not that it was true: TRUE in capitals is found
    // but reads as 0, while on and true read as 1.
    EXPECT_TRUE(store->GetBool("yes", &b, 0));
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(store->GetBool("t", &b, 0));
    EXPECT_EQ(b, 1);
    b = 9;
    EXPECT_FALSE(store->GetBool("blank", &b, 0));
    EXPECT_FALSE(store->GetBool("missing", &b, 0));
    EXPECT_EQ(b, 9);

    float f = 0;
    EXPECT_TRUE(store->GetFloat("f", &f, 0));
    EXPECT_EQ(f, 2.5f);
    int32_t n = 0;
    EXPECT_TRUE(store->GetInt("n", &n, 0));
    EXPECT_EQ(n, -12);
    // A number too large for 32 bits is held at INT32_MAX instead of wrapping or failing.
    EXPECT_TRUE(store->GetInt("big", &n, 0));
    EXPECT_EQ(n, INT32_MAX);

    // With room for two fields the third item, z, is dropped and its slot stays null. The caller
    // owns each returned field and frees it with delete[].
    char* fields[3] = {};
    EXPECT_TRUE(store->GetList("list", fields, 2, 0));
    EXPECT_STREQ(fields[0], "x");
    EXPECT_STREQ(fields[1], "y");
    EXPECT_EQ(fields[2], nullptr);
    delete[] fields[0];
    delete[] fields[1];

    // The size includes the terminator, so four bytes hold three characters of "x , y ,z".
    char small[4];
    EXPECT_TRUE(store->GetText("list", small, sizeof small, 0));
    EXPECT_STREQ(small, "x ,");
    char* copy = nullptr;
    EXPECT_TRUE(store->GetTextNew("f", &copy));
    EXPECT_STREQ(copy, "2.5");
    delete[] copy;
}

TEST(LogNameMgr, SetReplacesOnlyTheFirstAndAddsKeepOrder) {
    auto store = Store("k=1\nk=2");
    // Set changes index 0 or adds an unknown name; AddInt appends even when the name exists, so 3
    // lands at index 2.
    store->Set("k", "one");
    store->Set("new", "x");
    store->AddInt("k", 3);
    store->AddFloat("f", 1.5f);
    EXPECT_STREQ(store->GetValue("k", 0), "one");
    EXPECT_STREQ(store->GetValue("k", 1), "2");
    EXPECT_STREQ(store->GetValue("k", 2), "3");
    EXPECT_STREQ(store->GetValue("new", 0), "x");
    EXPECT_STREQ(store->GetValue("f", 0), "1.500000");
}

TEST_F(SettingsFile, SaveAndLoadRoundTrip) {
    // The names are given out of order to show that saving sorts them while both entries of a stay
    // in sequence.
    auto store = Store("b=2\na=1\na=3");
    ASSERT_TRUE(store->SaveFile(path_.c_str()));
    std::ifstream in(path_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a=1\na=3\nb=2\n");
    auto loaded = Store(nullptr);
    loaded->LoadFile(path_.c_str());
    EXPECT_STREQ(loaded->GetValue("a", 1), "3");
    loaded->LoadFile((path_ + ".missing").c_str());
    EXPECT_FALSE(store->SaveFile("/nonexistent-dir/settings.txt"));
}

TEST_F(SettingsFile, Defines) {
    Write(
        "#define NAME value extra\n#define\tTAB 1\n#define ONLY\n #define \"QUOTED\" \"two words\"\nint "
        "x;\n");
    // Only the first word after the name is kept unless quotes hold several together. A tab after
    // #define is not accepted as the separator.
    auto store = Store(nullptr);
    store->LoadDefines(path_.c_str());
    EXPECT_STREQ(store->GetValue("NAME", 0), "value");
    EXPECT_STREQ(store->GetValue("TAB", 0), "");
    EXPECT_STREQ(store->GetValue("ONLY", 0), "");
    EXPECT_STREQ(store->GetValue("QUOTED", 0), "two words");
}
