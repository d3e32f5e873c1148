// Pages: defaults, records, copies, and the plain page of page files.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "project_model/PageDef.h"
#include "tests/project_model/PageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;
using pagetest::FakePageParent;

namespace {

// Checks pages in memory and as records: hand-built page records are compared with what `Save`
// writes, or read back through the reading constructor, and saved pages are read again, once as a
// `StoredPage`. The helpers build wrapped items without a parent, for `AddItem`, and the header
// record that goes inside the page record. A `Reader` needs its bytes to stay alive, hence the
// local `bytes` variables. `FakePageParent` counts the changes that a page reports, and some tests
// reset the count before the step they measure.
PageItemDef* TextItem(const char* text) {
    auto stored = std::make_unique<vTextItemDef>();
    std::strcpy(stored->text, text);
    return WrapStoredItem(stored.release(), nullptr);
}

// The terminator isn't copied, so ImageItem("abc") holds an image of 3 bytes. The cast is there
// because the new blob is filled through `BlobImpl`, before it goes into the holder.
PageItemDef* ImageItem(const char* bytes) {
    auto stored = std::make_unique<vImgItemDef>();
    auto* blob = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(std::strlen(bytes))));
    std::memcpy(blob->MutableData(), bytes, std::strlen(bytes));
    stored->image = RefHolder<Blob>(blob);
    return WrapStoredItem(stored.release(), nullptr);
}

// The page header record as the writer lays it out.
void Header(testrec::RecordBuilder& b, const char* name, int32_t revision, uint32_t version = 201) {
    b.Begin(8013, version)
        .String(name)
        .String("Title")
        .String("third")
        .I32(revision)
        .F64(0.5)
        .I32(1700)
        .I32(900);
    // Version 200 lacks the path, the size and the bytes of the background. The 3 on the next line
    // is the background mode and stands in both versions, followed by the colour 10, 20, 30.
    if (version >= 201) b.String("/bg.png").I32(2).U8(1).U8(2);
    b.I32(3).I32(10).I32(20).I32(30).End();
}

}  // namespace

TEST(PageDef, NewPageDefaults) {
    FakePageParent project;
    PageDef page(&project, "P1");
    EXPECT_STREQ(page.header.name, "P1");
    EXPECT_STREQ(page.header.title, "P1");
    EXPECT_EQ(page.header.revision, 101);
    EXPECT_EQ(page.width, 1700);
    EXPECT_EQ(page.height, 900);
    EXPECT_EQ(page.header.colour[0], 240);
    EXPECT_EQ(page.header.colour[2], 240);
    EXPECT_DOUBLE_EQ(page.header.value, 0.75);
    ASSERT_TRUE(page.header.background);
    EXPECT_EQ(page.header.background->Size(), 0);
    EXPECT_EQ(project.changes, 1);
    // Without the cast a null pointer could mean the reading constructor as well as the one that
    // takes a name.
    PageDef unnamed(nullptr, static_cast<const char*>(nullptr));
    EXPECT_STREQ(unnamed.Name(), "");
}

TEST(PageDef, RecordBytesMatchTheLayout) {
    PageDef page(nullptr, "Main");
    CopyText(page.header.title, "Title");
    CopyText(page.header.thirdText, "third");
    page.header.value = 0.5;
    // The header's two values and the page's own width and height are separate fields, so they get
    // different numbers: 1700 and 900 in the header, 800 and 600 after the items.
    page.header.valueA = 1700;
    page.header.valueB = 900;
    const uint8_t bg[2] = {1, 2};
    page.SetBackground("/bg.png", bg, 2, 3);
    page.header.colour[0] = 10;
    page.header.colour[1] = 20;
    page.header.colour[2] = 30;
    page.AddItem(TextItem("t"));
    page.width = 800;
    page.height = 600;

    auto b = Container();
    b.Begin(6500, 104);
    // Still revision 101, that of a new page: setting the background and adding an item don't
    // raise it.
    Header(b, "Main", 101);
    b.U32(1).I32(1);
    b.Begin(1, 201).I32(0).I32(0).I32(0).I32(0).I32(1).U8(0).End();
    b.Begin(8004, 200).String("t").I32(16).U8(0).I32(0).I32(0).I32(0).End();
    b.I32(800).I32(600).End();
    EXPECT_BYTES_EQ(Done(b), Written([&](pStreamW* w) { page.Save(w); }));
}

TEST(PageDef, SavedPageReadsBackWithoutReporting) {
    FakePageParent project;
    PageDef page(&project, "P1");
    page.AddItem(TextItem("first"));
    page.AddItem(ImageItem("img"));
    page.AddItem(TextItem("third"));
    // Raises the revision from 101 to 102, so the reader can be seen to take it from the record
    // and not start afresh.
    page.Modified();
    const uint8_t bg[4] = {9, 8, 7, 6};
    page.SetBackground("bg.bmp", bg, 4, 2);
    page.width = 1024;
    auto bytes = Written([&](pStreamW* w) { page.Save(w); });
    // Building the page has reported changes of its own; from here on the read alone counts.
    project.changes = 0;

    Reader r(bytes);
    PageDef read(&project, r.Cursor());
    EXPECT_EQ(project.changes, 0);
    ASSERT_EQ(read.ItemCount(), 3);
    EXPECT_STREQ(static_cast<vTextItemDef*>(read.ItemAt(0)->GetItem())->text, "first");
    EXPECT_EQ(read.ItemAt(1)->Kind(), kItemImage);
    EXPECT_STREQ(static_cast<vTextItemDef*>(read.ItemAt(2)->GetItem())->text, "third");
    EXPECT_EQ(read.ItemAt(0)->Parent(), &read);
    EXPECT_EQ(read.header.revision, 102);
    EXPECT_EQ(read.width, 1024);
    EXPECT_EQ(read.height, 900);
    ASSERT_EQ(read.header.background->Size(), 4);
    EXPECT_EQ(std::memcmp(read.header.background->Data(), bg, 4), 0);
    EXPECT_EQ(read.header.backgroundMode, 2);
    EXPECT_STREQ(read.header.backgroundPath, "bg.bmp");
    // Saving the read page again also covers the saved fields that aren't compared one by one.
    EXPECT_BYTES_EQ(bytes, Written([&](pStreamW* w) { read.Save(w); }));
}

TEST(PageDef, HeaderVersion200HasNoBackground) {
    auto b = Container();
    b.Begin(6500, 104);
    Header(b, "Old", 150, 200);
    b.U32(0).I32(640).I32(480).End();
    auto bytes = Done(b);
    Reader r(bytes);
    PageDef read(nullptr, r.Cursor());
    EXPECT_STREQ(read.header.backgroundPath, "");
    // A missing background gives an empty blob and not a null one, so its size can be asked for
    // without a check.
    EXPECT_EQ(read.header.background->Size(), 0);
    EXPECT_EQ(read.header.backgroundMode, 3);
    EXPECT_EQ(read.header.colour[2], 30);
    EXPECT_EQ(read.header.revision, 150);
    EXPECT_EQ(read.width, 640);
}

TEST(PageDef, ItemsOfKinds1And13) {
    auto b = Container();
    b.Begin(6500, 104);
    Header(b, "P", 101);
    b.U32(2).I32(1);
    pagetest::Base(b, 1);
    b.Begin(8004, 200).String("x").I32(16).U8(0).I32(0).I32(0).I32(0).End();
    b.I32(13);
    pagetest::Base(b, 13);
    b.Begin(8006, 200);
    pagetest::PointRecord(b, "C", "K", "1", "B");
    b.U8(1).End();
    b.I32(100).I32(50).End();
    auto bytes = Done(b);
    Reader r(bytes);
    PageDef read(nullptr, r.Cursor());
    ASSERT_EQ(read.ItemCount(), 2);
    EXPECT_NE(dynamic_cast<TextItemDef*>(read.ItemAt(0)), nullptr);
    EXPECT_NE(dynamic_cast<AnalogItemDef*>(read.ItemAt(1)), nullptr);
    EXPECT_EQ(read.width, 100);
    EXPECT_EQ(read.height, 50);
}

TEST(PageDef, ItemThatIsNoKindEndsTheList) {
    auto b = Container();
    b.Begin(6500, 104);
    Header(b, "P", 101);
    // Three items are announced, but the second has the unknown kind 99. The reader keeps the
    // first and stops there, so the third is not taken, and the size 100 by 50 goes unread too:
    // the page keeps the 1700 by 900 of a new one.
    b.U32(3).I32(1);
    pagetest::Base(b, 1);
    b.Begin(8004, 200).String("x").End();
    b.I32(99);
    pagetest::Base(b, 99);
    b.I32(1);
    pagetest::Base(b, 1);
    b.I32(100).I32(50).End();
    auto bytes = Done(b);
    Reader r(bytes);
    PageDef read(nullptr, r.Cursor());
    EXPECT_EQ(read.ItemCount(), 1);
    EXPECT_EQ(read.width, 1700);
    EXPECT_EQ(read.height, 900);
    // The cursor of the enclosing record is past the whole page either way.
    EXPECT_EQ(r.Cursor()->Remaining(), 0u);
}

TEST(PageDef, CopyClonesItemsOntoTheCopy) {
    FakePageParent project;
    auto source = std::make_unique<PageDef>(&project, "Src");
    source->AddItem(ImageItem("abc"));
    source->AddItem(TextItem("t"));
    source->width = 333;
    source->header.colour[1] = 1;
    CopyText(source->header.title, "Source title");
    CopyText(source->header.thirdText, "kept out");
    source->header.valueA = 5;
    source->header.value = 0.25;
    const uint8_t bg[1] = {42};
    source->SetBackground("b", bg, 1, 4);
    project.changes = 0;

    PageDef copy(&project, *source);
    EXPECT_EQ(project.changes, 1);
    // The copy starts over in part: revision 101, an empty third text and 0 for `valueA`, while
    // title, `value`, width, colour and background come along.
    EXPECT_EQ(copy.header.revision, 101);
    EXPECT_STREQ(copy.Name(), "Src");
    EXPECT_STREQ(copy.header.title, "Source title");
    EXPECT_STREQ(copy.header.thirdText, "");
    EXPECT_EQ(copy.header.valueA, 0);
    EXPECT_DOUBLE_EQ(copy.header.value, 0.25);
    EXPECT_EQ(copy.width, 333);
    EXPECT_EQ(copy.header.colour[1], 1);
    EXPECT_NE(copy.header.background.Get(), source->header.background.Get());
    EXPECT_EQ(copy.header.background->Data()[0], 42);
    EXPECT_EQ(copy.header.backgroundMode, 4);
    ASSERT_EQ(copy.ItemCount(), 2);
    EXPECT_EQ(copy.ItemAt(0)->Parent(), &copy);
    // With the source gone, the accesses below would touch freed memory if the clones still leaned
    // on its items.
    source.reset();
    EXPECT_EQ(static_cast<vImgItemDef*>(copy.ItemAt(0)->GetItem())->image->Size(), 3);
    copy.ItemAt(1)->GetItem();
    EXPECT_FALSE(Written([&](pStreamW* w) { copy.Save(w); }).empty());
}

TEST(PageDef, EmptyItemHandleIsLeftOutWhenSaved) {
    PageDef page(nullptr, "P");
    // A null item takes a slot in memory, so the count is 2, but the page read back has one item.
    page.AddItem(nullptr);
    page.AddItem(TextItem("x"));
    EXPECT_EQ(page.ItemCount(), 2);
    EXPECT_EQ(page.ItemAt(0), nullptr);
    auto bytes = Written([&](pStreamW* w) { page.Save(w); });
    Reader r(bytes);
    PageDef read(nullptr, r.Cursor());
    ASSERT_EQ(read.ItemCount(), 1);
    EXPECT_EQ(read.ItemAt(0)->Kind(), kItemText);
}

TEST(PageDef, StoredPageReadsBareItemsAndTheSize) {
    PageDef page(nullptr, "P");
    page.AddItem(TextItem("x"));
    page.AddItem(ImageItem("i"));
    page.height = 77;
    auto bytes = Written([&](pStreamW* w) { page.Save(w); });
    Reader r(bytes);
    StoredPage stored(r.Cursor());
    EXPECT_STREQ(stored.header.name, "P");
    ASSERT_EQ(stored.items.size(), 2u);
    // The items are the stored types themselves, not the `PageItemDef` wrappers that `PageDef`
    // puts around them.
    EXPECT_NE(dynamic_cast<vTextItemDef*>(stored.items[0].Get()), nullptr);
    EXPECT_NE(dynamic_cast<vImgItemDef*>(stored.items[1].Get()), nullptr);
    EXPECT_EQ(stored.height, 77);
}
