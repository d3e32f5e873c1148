// Page files: writing, reading into a project under a free name, sizes, named objects.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "project_model/PageFile.h"
#include "project_model/PageNames.h"
#include "tests/project_model/PageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using pagetest::FakePageParent;
using testrec::RecordBuilder;

namespace {

// Writes page files into a temporary folder and loads them into a project, checking the name,
// size, items and named objects that come out. A file comes from `SavePageFileAt` or from
// `PageFileBytes`, which builds the top record by hand; `Load` then adds the page to `data_`,
// where the tests look at it. `AddPage` fills the project first, so that a loaded name can clash.
// Two plain tests cover the naming and the size rule without a file.
class PageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the real name over the six X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/pagefileXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before it is loaded.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    PageDef* AddPage(const char* name) {
        data_.pages.emplace_back(new PageDef(&project_, name));
        return data_.pages.back().Get();
    }
    PageDef* Load(const std::string& path) {
        const char* reason = nullptr;
        // The reason is dropped here; a test that checks it calls `LoadPageFileInto` itself.
        return LoadPageFileInto(&data_, &project_, path.c_str(), names_, &reason);
    }

    std::string dir_;
    ProjectData data_;
    FakePageParent project_;
    char names_[256] = {};
};

// A page file of the given version whose page header has the values A and B.
std::vector<uint8_t> PageFileBytes(uint32_t version, const char* name, int32_t a, int32_t b,
                                   const std::function<void(RecordBuilder&)>& after = nullptr) {
    RecordBuilder r;
    r.Begin(kPageFileType, version).Begin(6500, 104);
    // `a` and `b` become the header's `valueA` and `valueB`. The stored size, 640 by 480, comes at
    // the end of the page record, so a test can tell which of the two sized the page.
    r.Begin(8013, 201).String(name).String("T").String("").I32(120).F64(0.5).I32(a).I32(b);
    r.String("").I32(0).I32(0).I32(1).I32(2).I32(3).End();
    r.U32(1).I32(13);
    pagetest::Base(r, 13);
    r.Begin(8006, 200);
    pagetest::PointRecord(r, "C", "K", "1", "B");
    r.U8(1).End();
    r.I32(640).I32(480).End();
    // Runs after the page record is closed and before the top record is, which is where version
    // 101 keeps its named objects.
    if (after) after(r);
    r.End();
    return r.Bytes();
}

}  // namespace

TEST(PageNames, UniqueNames) {
    ProjectData data;
    FakePageParent parent;
    for (const char* n : {"Main", "Page7", "Page4", "Page5"})
        data.pages.emplace_back(new PageDef(&parent, n));
    char buffer[256];
    struct Case {
        const char* base;
        const char* name;
        const char* baseAfter;
    } cases[] = {
        {"Main", "Main2", "Main"},   {"Page7", "Page8", "Page"}, {"Page3", "Page6", "Page"},
        {"Fresh", "Fresh", "Fresh"}, {"X9", "X10", "X"},
    };
    // The function cuts trailing digits off the base, so it gets a writable copy. A base with
    // digits counts on from its number even if that name is free: "Page3" passes over 4 and 5,
    // which are taken, and gives "Page6"; "X9" gives "X10". Without digits, the free "Fresh" stays
    // as it is and the taken "Main" gets a 2.
    for (const Case& c : cases) {
        char base[256];
        CopyText(base, c.base);
        EXPECT_STREQ(MakeUniquePageName(data.pages, base, buffer), c.name);
        EXPECT_STREQ(base, c.baseAfter);
    }
    EXPECT_EQ(IndexOfPage(data.pages, "Page4"), 2);
    EXPECT_FALSE(IsPageNameFree(data.pages, "Main"));
    EXPECT_TRUE(IsPageNameFree(data.pages, "main"));
}

TEST_F(PageFileTest, SavedPageComesBackUnderAFreeName) {
    PageDef* main = AddPage("Main");
    auto text = std::make_unique<vTextItemDef>();
    std::strcpy(text->text, "hello");
    main->AddItem(WrapStoredItem(text.release(), main));
    main->header.colour[0] = 1;
    const char* reason = nullptr;
    ASSERT_TRUE(SavePageFileAt(Path("main.page").c_str(), main, &reason));
    project_.changes = 0;

    PageDef* loaded = Load(Path("main.page"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->Name(), "Main2");
    EXPECT_STREQ(loaded->header.title, "Main");
    EXPECT_EQ(data_.pages.size(), 2u);
    EXPECT_EQ(data_.pages.back().Get(), loaded);
    ASSERT_EQ(loaded->ItemCount(), 1);
    EXPECT_EQ(loaded->ItemAt(0)->Parent(), loaded);
    EXPECT_STREQ(static_cast<vTextItemDef*>(loaded->ItemAt(0)->GetItem())->text, "hello");
    EXPECT_EQ(loaded->header.colour[0], 1);
    // Values A and B are 0 in a page made here: the stored size stands.
    EXPECT_EQ(loaded->width, 1700);
    EXPECT_EQ(loaded->height, 900);
    EXPECT_EQ(project_.changes, 2);  // the new page, then its item
}

TEST_F(PageFileTest, HeaderValuesSizeThePageAndKind13IsAnalog) {
    AddPage("Page7");
    WriteBytes(Path("p"), PageFileBytes(100, "Page7", 1700, 900));
    PageDef* loaded = Load(Path("p"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->Name(), "Page8");
    // 1700 and 900 divided by their greatest common divisor, 100, give 17 by 9, in place of the
    // stored 640 by 480.
    EXPECT_EQ(loaded->width, 17);
    EXPECT_EQ(loaded->height, 9);
    // `valueA` is 0 once the page has been sized from it. The file's revision 120 isn't taken over
    // either: the page stands at 102, one above a new page.
    EXPECT_EQ(loaded->header.valueA, 0);
    EXPECT_EQ(loaded->header.revision, 102);
    EXPECT_DOUBLE_EQ(loaded->header.value, 0.5);
    EXPECT_EQ(loaded->header.colour[2], 3);
    ASSERT_EQ(loaded->ItemCount(), 1);
    EXPECT_NE(dynamic_cast<AnalogItemDef*>(loaded->ItemAt(0)), nullptr);
    EXPECT_EQ(loaded->ItemAt(0)->Kind(), 13);
    EXPECT_TRUE(data_.objects.empty());
}

TEST(PageFileSize, ValuesThatCannotSizeAPageKeepTheStoredSize) {
    struct Case {
        int32_t a, b, w, h;
    } cases[] = {{1700, 900, 17, 9}, {0, 900, 640, 480}, {900, 0, 640, 480},
                 {-4, 8, 640, 480},  {7, 7, 1, 1},       {2147483647, 1, 2147483647, 1}};
    for (const Case& c : cases) {
        // Both start at 0, so the cases that keep 640 by 480 also show that the function writes
        // its results when the values are unusable.
        int32_t w = 0, h = 0;
        PageSizeFromValues(c.a, c.b, 640, 480, &w, &h);
        EXPECT_EQ(w, c.w) << c.a << "," << c.b;
        EXPECT_EQ(h, c.h) << c.a << "," << c.b;
    }
}

TEST_F(PageFileTest, Version101AddsOrReplacesNamedObjects) {
    data_.objects["logo.png"] = RefHolder<Blob>(CreateBlob(1));
    data_.objects["keep"] = RefHolder<Blob>(CreateBlob(2));
    WriteBytes(Path("p"), PageFileBytes(101, "P", 0, 0, [](RecordBuilder& r) {
                   r.U32(3).String("logo.png").I32(3).U8(1).U8(2).U8(3).String("new").I32(1).U8(9);
                   r.String("empty").I32(0);
               }));
    ASSERT_NE(Load(Path("p")), nullptr);
    // Counted before the lookups below, since `[]` on a standard map adds a missing key. The four
    // are the two from before, with "logo.png" replaced, plus "new" and "empty"; an object of size
    // 0 is stored as a null handle.
    ASSERT_EQ(data_.objects.size(), 4u);
    EXPECT_EQ(data_.objects["logo.png"]->Size(), 3);
    EXPECT_EQ(data_.objects["new"]->Data()[0], 9);
    EXPECT_EQ(data_.objects["keep"]->Size(), 2);
    EXPECT_FALSE(data_.objects["empty"]);
}

TEST_F(PageFileTest, DamagedFilesGiveWhatTheyHold) {
    auto bytes = PageFileBytes(100, "Cut", 0, 0);
    // Keeps the 12-byte heads of the top record and the page record, and 30 bytes of the page's
    // body.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 12 + 12 + 30);
    WriteBytes(Path("cut"), cut);
    // The page record no longer fits in what is left: it reads as the empty record.
    PageDef* page = Load(Path("cut"));
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->Name(), "");
    EXPECT_EQ(page->ItemCount(), 0);
    WriteBytes(Path("empty"), {});
    ASSERT_NE(Load(Path("empty")), nullptr);
    // The cut file's page already has the empty name, so this one gets the number 2 after an empty
    // base.
    EXPECT_STREQ(data_.pages.back()->Name(), "2");

    const char* reason = nullptr;
    EXPECT_EQ(LoadPageFileInto(&data_, &project_, Path("missing").c_str(), names_, &reason), nullptr);
    EXPECT_STREQ(reason, "file open error");
    EXPECT_EQ(data_.pages.size(), 2u);
}

TEST_F(PageFileTest, FileWrittenIsTheTopRecordAroundThePage) {
    PageDef* page = AddPage("P");
    const char* reason = nullptr;
    ASSERT_TRUE(SavePageFileAt(Path("p").c_str(), page, &reason));
    std::ifstream in(Path("p"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // `Written` wraps the page in a container whose head is 12 bytes too, so both sides are
    // compared from byte 12 on.
    auto expected = modeltest::Written([&](pStreamW* w) { page->Save(w); });
    ASSERT_GE(bytes.size(), 12u);
    uint32_t head[3];
    std::memcpy(head, bytes.data(), 12);
    EXPECT_EQ(head[0], 1123456791u);
    EXPECT_EQ(head[1], 100u);
    EXPECT_EQ(head[2], bytes.size() - 12);
    // The body is the page record, as it stands inside any other record.
    EXPECT_BYTES_EQ(std::vector<uint8_t>(expected.begin() + 12, expected.end()),
                    std::vector<uint8_t>(bytes.begin() + 12, bytes.end()));

    EXPECT_FALSE(SavePageFileAt((dir_ + "/no/such/folder/p").c_str(), page, &reason));
    EXPECT_STREQ(reason, "Can't open file");
}
