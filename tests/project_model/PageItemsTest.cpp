// Display items of pages: their records, version gates, kinds, clones and renames.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "project_model/FileRecord.h"
#include "project_model/PageItems.h"
#include "tests/project_model/PageTestSupport.h"
#include "tests/support/projectgen/RichContent.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;
using pagetest::FakePageParent;

namespace {

// Builds item records by hand or from sample stored items, reads them through
// CreatePageItemOfKind, and checks both the typed fields and the bytes written back. ReadItem and
// WrittenItem are the two halves of the round trips, and NullPage stands in as the page where no
// block lookup matters. Wrapped and cloned items hold a plain pointer to their page, so the tests
// declare the page before the items and it outlives them. The version tests put distinct values
// into old records, so that a field which should have kept its default shows up when it was read
// after all.
class NullPage : public PageItemDefParent {
public:
    void Modified() override {}
    FncBlkDef* FindBlock(PointAddress) override { return nullptr; }
};

// The kind comes from the caller and not from the bytes, and the result is null for a kind that
// has no item class. The reader ends with this call, so an item must take what it needs from the
// cursor while it is being created.
std::unique_ptr<PageItemDef> ReadItem(const std::vector<uint8_t>& bytes, int32_t kind,
                                      PageItemDefParent* parent) {
    Reader r(bytes);
    return std::unique_ptr<PageItemDef>(CreatePageItemOfKind(kind, parent, r.Cursor()));
}

// Gives the item's complete output, the base record followed by its own record, so it can be
// compared with a whole container. The caller keeps the item.
std::vector<uint8_t> WrittenItem(PageItemDef* item) {
    return Written([&](pStreamW* w) { item->Write(w); });
}

}  // namespace

TEST(PageItems, TextItemRecordsAndReadBack) {
    NullPage page;
    std::unique_ptr<PageItemDef> item(WrapStoredItem(projectgen::SamplePageItem(kItemText).release(), &page));
    auto b = Container();
    // The rectangle here is 10, 2, 3, 4 and differs from the sample's, so these bytes serve only
    // for reading; the write check needs its own expected bytes.
    pagetest::Base(b, kItemText, 10, 1);
    b.Begin(8004, 200).String("Hello").I32(11).U8(1).I32(0).I32(0).I32(200).End();
    auto bytes = Done(b);
    // The sample's rectangle is 10, 0, 0, -4.
    auto fix = Container();
    fix.Begin(kItemText, 201).I32(10).I32(0).I32(0).I32(-4).I32(kItemText).U8(1).End();
    fix.Begin(8004, 200).String("Hello").I32(11).U8(1).I32(0).I32(0).I32(200).End();
    EXPECT_BYTES_EQ(Done(fix), WrittenItem(item.get()));

    auto read = ReadItem(bytes, kItemText, &page);
    ASSERT_NE(dynamic_cast<TextItemDef*>(read.get()), nullptr);
    auto* text = static_cast<vTextItemDef*>(read->GetItem());
    EXPECT_STREQ(text->text, "Hello");
    EXPECT_EQ(text->fontSize, 11);
    EXPECT_EQ(text->bold, 1);
    EXPECT_EQ(text->colour[2], 200);
    EXPECT_EQ(text->flag, 1);
    // The second of four different numbers, so a rectangle read in the wrong order would fail
    // here.
    EXPECT_EQ(text->rect[1], 2);
    EXPECT_EQ(read->Parent(), &page);
}

TEST(PageItems, PointRecordLayoutMatchesHandBuiltBytes) {
    auto b = Container();
    pagetest::Base(b, 4, 1, 0);
    b.Begin(8006, 200);
    pagetest::PointRecord(b, "C1", "K", "12", "AI1");
    // This flag belongs to the outer 8006 record and follows the nested 8005 record, which
    // PointRecord has already ended.
    b.U8(1).End();
    auto bytes = Done(b);
    NullPage page;
    auto item = ReadItem(bytes, 4, &page);
    ASSERT_NE(dynamic_cast<AnalogItemDef*>(item.get()), nullptr);
    const PointDisplayRecord& rec = *static_cast<PointItemDef*>(item.get())->GetPointRecord();
    EXPECT_STREQ(rec.units, "degC");
    EXPECT_EQ(rec.settings.i[2], 5);
    EXPECT_FLOAT_EQ(rec.settings.f[1], 7.5f);
    // The default is 1, so a 0 here can only have come from the record. The neighbouring 9 would
    // show a shift by one byte.
    EXPECT_EQ(rec.followDefinition, 0);
    EXPECT_EQ(rec.fourthFlag, 9);
    EXPECT_EQ(rec.values[2], 14);
    // Written back byte for byte.
    EXPECT_BYTES_EQ(bytes, WrittenItem(item.get()));
}

TEST(PageItems, EveryKindRoundTripsAndKeepsItsKind) {
    NullPage page;
    // The range includes kinds without an item class, so both the refusal and the round trip are
    // exercised.
    for (int32_t kind = -1; kind <= 23; ++kind) {
        SCOPED_TRACE(kind);
        auto sample = projectgen::SamplePageItem(kind);
        if (!sample) {
            EXPECT_EQ(PageItemClassOfKind(kind), PageItemClass::kNone);
            auto b = Container();
            pagetest::Base(b, kind);
            auto bytes = Done(b);
            Reader r(bytes);
            EXPECT_EQ(CreatePageItemOfKind(kind, &page, r.Cursor()), nullptr);
            // A refused kind must leave the cursor before the base record; nothing may be consumed
            // before the kind is known to have a class.
            EXPECT_EQ(r.Cursor()->Position(), 0u);
            continue;
        }
        std::unique_ptr<PageItemDef> item(WrapStoredItem(sample.release(), &page));
        ASSERT_NE(item, nullptr);
        auto bytes = WrittenItem(item.get());
        auto read = ReadItem(bytes, kind, &page);
        // The typeid below dereferences the item to get its dynamic type, and would throw on a
        // null pointer.
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(typeid(*read), typeid(*item));
        EXPECT_EQ(read->Kind(), kind);
        EXPECT_BYTES_EQ(bytes, WrittenItem(read.get()));
        // The clone is made from the item that was read, not from the sample, so a field lost in
        // either step changes the bytes compared below.
        std::unique_ptr<PageItemDef> clone(ClonePageItem(read.get(), &page));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(typeid(*clone), typeid(*item));
        EXPECT_BYTES_EQ(bytes, WrittenItem(clone.get()));
        // The bare stored item of a page file reads the same.
        Reader r(bytes);
        // No kind is passed here, so the factory has to find it in the record itself.
        std::unique_ptr<vPageItemDef> bare(pageItemFactory(r.Cursor()));
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(bare->kind, kind);
    }
}

// The kind in an item's base record is its kind when it is one of the item's class (an analog item may
// say any analog kind); another is damage the file's reader is told of, and the item keeps the kind it
// was made for, so that it is written back as an item a page can read.
TEST(PageItems, ABaseRecordKindOfAnotherClassIsDamageAndTheItemKeepsItsOwn) {
    NullPage page;
    // Kinds 3 and 13 are both analog, so either is kept as stored. Kind 5 is a digital one, so the
    // item falls back to 3, the kind it is created with below.
    const struct {
        int32_t stored;
        int32_t kept;
    } cases[] = {{3, 3}, {13, 13}, {1, 3}, {5, 3}, {255, 3}, {-1, 3}, {0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto b = Container();
        // Written out by hand because pagetest::Base uses one number for both the record type and
        // the kind field. Here the record type stays 3 while the field varies.
        b.Begin(3, 201).I32(1).I32(2).I32(3).I32(4).I32(c.stored).U8(0).End();
        b.Begin(8006, 200);
        pagetest::PointRecord(b, "C1", "K", "12", "AI1");
        b.U8(1).End();
        const std::vector<uint8_t> bytes = Done(b);
        std::unique_ptr<bStream> stream(
            CreatebStreamMem(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
        FileRecord file;
        ASSERT_TRUE(file.Read(stream.get()));
        std::unique_ptr<PageItemDef> item(CreatePageItemOfKind(3, &page, file.Cursor()));
        ASSERT_NE(dynamic_cast<AnalogItemDef*>(item.get()), nullptr);
        EXPECT_EQ(item->Kind(), c.kept);
        // The damage is examined only after Finish, so the counts below cover the whole read.
        file.Finish("the page");
        if (c.kept == c.stored) {
            EXPECT_TRUE(file.Damage().empty()) << file.Damage().front();
            continue;
        }
        ASSERT_EQ(file.Damage().size(), 1u);
        // Offset 40 is the kind field itself: 12 bytes of container header, 12 of base record
        // header and 16 for the four rectangle numbers.
        EXPECT_EQ(file.Damage().front(), "at offset 40: a page item of kind 3 (record 3) holds the kind " +
                                             std::to_string(c.stored) + ", which is not a kind of that item");
    }
}

TEST(PageItems, GraphWritesItsEntriesInsideItsRecord) {
    vHistGraphItemDef graph;
    graph.entries.resize(3);
    // Writing asks nothing of the page, so the item can do without a parent here.
    std::unique_ptr<PageItemDef> item(WrapStoredItem(new vHistGraphItemDef(graph), nullptr));
    auto bytes = WrittenItem(item.get());
    Reader r(bytes);
    pStreamR base(r.Cursor());
    // Opening a record moves the cursor past all of it: the base record is never read, yet the
    // next record opened is 8003.
    pStreamR own(r.Cursor());
    EXPECT_EQ(own.Type(), 8003u);
    EXPECT_EQ(own.Version(), 201);
    double span;
    uint32_t count;
    own.Read64(&span);
    own.Read32(&count);
    EXPECT_EQ(count, 3u);
    // The entries are opened from the graph's record and not from the cursor, which proves they
    // are nested. The span and count must be read first, as they stand before the entries.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pStreamR(&own).Type(), 8005u);
}

TEST(PageItems, OlderRecordsKeepDefaults) {
    NullPage page;
    {  // image record 202: no image name
        auto b = Container();
        pagetest::Base(b, kItemImage, 1, 1, 200);
        // The final "X.png" lies beyond what version 202 holds. A reader that ignored the version
        // would take it as the image name, which must stay empty.
        b.Begin(8007, 202)
            .I32(2)
            .U8(0xAB)
            .U8(0xCD)
            .String("p")
            .I32(1)
            .U8(1)
            .U8(0)
            .U8(1)
            .String("X.png")
            .End();
        auto item = ReadItem(Done(b), kItemImage, &page);
        auto* img = static_cast<vImgItemDef*>(item->GetItem());
        EXPECT_EQ(img->flag, 0);  // base record 200 holds no flag
        EXPECT_EQ(img->image->Size(), 2);
        EXPECT_EQ(img->imageReference, 1);
        EXPECT_STREQ(img->imageName, "");
    }
    {  // digital-image record 200: names and flags absent
        auto b = Container();
        pagetest::Base(b, kItemDigitalImage);
        b.Begin(8006, 200);
        pagetest::PointRecord(b, "C", "K", "1", "B", 200);
        b.U8(0).End();
        // An empty first image, then a second of one byte. The strings and ones behind them must
        // not reach the name and reference fields, which keep their defaults in version 200.
        b.Begin(8007, 200).I32(0).I32(1).U8(7).String("a").String("b").I32(1).I32(1).End();
        auto item = ReadItem(Done(b), kItemDigitalImage, &page);
        auto* dig = static_cast<vDigitalImgItemDef*>(item->GetItem());
        EXPECT_EQ(dig->secondImage->Size(), 1);
        EXPECT_STREQ(dig->firstImageName, "");
        EXPECT_STREQ(dig->secondImageName, "");
        EXPECT_EQ(dig->firstImageReference, 0);
        EXPECT_EQ(dig->secondImageReference, 0);
        EXPECT_EQ(dig->record.values[0], 0);  // point record 200: no values
        // Fields ahead of the version gate are still read: 3 is the first integer setting that
        // PointRecord writes.
        EXPECT_EQ(dig->record.settings.i[0], 3);
    }
    {  // graph record 200: flag 1 and empty text; a point record cut short keeps its defaults
        auto b = Container();
        pagetest::Base(b, kItemGraph);
        b.Begin(8003, 200).F64(60.0).U32(1);
        // The entry ends after the controller name, so the range, time span and follow flag
        // checked below are defaults. Its early end must not shift the outer record, where "Lbl"
        // is read next.
        b.Begin(8005, 202).String("C").End();
        b.String("Lbl").U8(0).String("ignored").End();
        auto item = ReadItem(Done(b), kItemGraph, &page);
        auto* g = static_cast<vHistGraphItemDef*>(item->GetItem());
        ASSERT_EQ(g->entries.size(), 1u);
        EXPECT_STREQ(g->entries[0].controllerName, "C");
        EXPECT_FLOAT_EQ(g->entries[0].rangeMax, 100.0f);
        EXPECT_FLOAT_EQ(g->entries[0].timeSpan, 7200.0f);
        EXPECT_EQ(g->entries[0].followDefinition, 1);
        EXPECT_STREQ(g->label, "Lbl");
        // The record holds 0 at this place, so the 1 shows that version 200 does not read the
        // flag.
        EXPECT_EQ(g->graphFlag, 1);
        EXPECT_STREQ(g->text, "");
    }
}

TEST(PageItems, GraphCountBeyondItsRecordStopsAtTheEnd) {
    auto b = Container();
    pagetest::Base(b, kItemGraph);
    // The record claims 4294967295 entries and ends right after the count. The reader must stop
    // for lack of data and must not reserve memory by the count.
    b.Begin(8003, 201).F64(60.0).U32(0xFFFFFFFFu).End();
    NullPage page;
    auto item = ReadItem(Done(b), kItemGraph, &page);
    EXPECT_TRUE(static_cast<vHistGraphItemDef*>(item->GetItem())->entries.empty());
}

TEST(PageItems, Kind13IsAnAnalogItem) {
    auto b = Container();
    pagetest::Base(b, 13);
    b.Begin(8006, 200);
    pagetest::PointRecord(b, "C", "K", "1", "B");
    b.U8(1).End();
    auto bytes = Done(b);
    NullPage page;
    auto item = ReadItem(bytes, 13, &page);
    EXPECT_NE(dynamic_cast<AnalogItemDef*>(item.get()), nullptr);
    std::unique_ptr<PageItemDef> clone(ClonePageItem(item.get(), &page));
    EXPECT_NE(dynamic_cast<AnalogItemDef*>(clone.get()), nullptr);
    // The clone keeps 13 although other kinds share the same class, so the kind has to be copied
    // and cannot be derived from the class.
    EXPECT_EQ(clone->Kind(), 13);
    EXPECT_BYTES_EQ(bytes, WrittenItem(clone.get()));
}

TEST(PageItems, CloneSharesImageDataAndTakesTheNewPage) {
    NullPage first, second;
    std::unique_ptr<PageItemDef> item(
        WrapStoredItem(projectgen::SamplePageItem(kItemImage).release(), &first));
    std::unique_ptr<PageItemDef> clone(ClonePageItem(item.get(), &second));
    auto* a = static_cast<vImgItemDef*>(item->GetItem());
    auto* c = static_cast<vImgItemDef*>(clone->GetItem());
    EXPECT_EQ(a->image.Get(), c->image.Get());
    // One reference for each item: cloning adds a holder and does not copy the image bytes.
    EXPECT_EQ(a->image.UseCount(), 2u);
    EXPECT_EQ(clone->Parent(), &second);
    // After this the pointer a dangles and only c may be used. The clone's reference alone must
    // keep the image alive.
    item.reset();
    EXPECT_EQ(c->image->Size(), 3);
}

TEST(PageItems, PointItemsFollowRenames) {
    // The names go into fixed arrays by strcpy, so they must stay short. Kind 4 is analog, which
    // makes the downcast to PointItemDef valid.
    auto make = [](const char* controller, const char* comm, const char* device, const char* block) {
        auto stored = std::make_unique<vAnalogItemDef>(4);
        std::strcpy(stored->record.controllerName, controller);
        std::strcpy(stored->record.commName, comm);
        std::strcpy(stored->record.deviceAddress, device);
        std::strcpy(stored->record.blockName, block);
        return std::unique_ptr<PointItemDef>(
            static_cast<PointItemDef*>(WrapStoredItem(stored.release(), nullptr)));
    };
    // Null names at the end shorten the address: with a null block it names a device, and with
    // only a controller given it names that controller.
    auto addr = [](const char* controller, const char* comm, int32_t device, const char* block) {
        PointAddress a;
        a.Init(controller, comm, device, block);
        return a;
    };
    struct Case {
        PointAddress from, to;
        const char* expect[4];
    };
    const Case cases[] = {
        // a block renamed: all four names from the new address
        {addr("C1", "K", 3, "AI1"), addr("C2", "K2", 9, "Tout"), {"C2", "K2", "9", "Tout"}},
        // another block of the same device: nothing but the prefix that matches
        {addr("C1", "K", 3, "AI2"), addr("C1", "K", 3, "X"), {"C1", "K", "3", "AI1"}},
        // the controller renamed: only the controller name
        {addr("C1", nullptr, 0, nullptr), addr("Boiler", nullptr, 0, nullptr), {"Boiler", "K", "3", "AI1"}},
        // a device moved from 3 to 7
        {addr("C1", "K", 3, nullptr), addr("C1", "K", 7, nullptr), {"C1", "K", "7", "AI1"}},
        // another controller: nothing
        {addr("C9", "K", 3, nullptr), addr("C8", "K", 7, nullptr), {"C1", "K", "3", "AI1"}},
    };
    for (const Case& c : cases) {
        // Renaming changes the record in place, so each case needs a fresh item.
        auto item = make("C1", "K", "3", "AI1");
        // The item is compared only as deep as the old address goes, and only names within that
        // depth change. Moving C1/K/3 to C1/K/7 rewrites the device address and leaves AI1 alone.
        item->RenameReference(c.from, c.to);
        const PointDisplayRecord& r = *item->GetPointRecord();
        EXPECT_STREQ(r.controllerName, c.expect[0]);
        EXPECT_STREQ(r.commName, c.expect[1]);
        EXPECT_STREQ(r.deviceAddress, c.expect[2]);
        EXPECT_STREQ(r.blockName, c.expect[3]);
    }
}

TEST(PageItems, FindBlockDefAsksThePageWithTheRecordsAddress) {
    // Keeps the address it was asked for and finds nothing, so the test sees how the lookup was
    // built without needing a real block.
    struct AskingPage : PageItemDefParent {
        void Modified() override {}
        FncBlkDef* FindBlock(PointAddress a) override {
            asked = a;
            return nullptr;
        }
        PointAddress asked;
    } page;
    auto stored = std::make_unique<vDigitalItemDef>(5);
    std::strcpy(stored->record.controllerName, "C1");
    std::strcpy(stored->record.commName, "K");
    std::strcpy(stored->record.deviceAddress, "012");
    std::strcpy(stored->record.blockName, "DI1");
    std::unique_ptr<PageItemDef> item(WrapStoredItem(stored.release(), &page));
    EXPECT_EQ(static_cast<PointItemDef*>(item.get())->FindBlockDef(), nullptr);
    EXPECT_EQ(page.asked.level, kLevelBlock);
    // The address text "012" is read as decimal; taken as octal it would give 10.
    EXPECT_EQ(page.asked.deviceAddress, 12);
    EXPECT_STREQ(page.asked.blockName, "DI1");
}
