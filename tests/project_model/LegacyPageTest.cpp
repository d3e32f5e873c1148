// Pages of older project files: the older page record and its item kinds.

#include <gtest/gtest.h>

#include <memory>

#include "project_model/LegacyPage.h"
#include "project_model/PageDef.h"
#include "tests/project_model/PageTestSupport.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using pagetest::FakePageParent;
using testrec::RecordBuilder;

namespace {

void Address(RecordBuilder& b, const char* controller, const char* comm, int32_t device, const char* block) {
    b.Begin(3004, 102).I32(4).Fixed(block, 48).I32(-1).I32(device).Fixed(comm, 48).Fixed(controller, 48);
    for (int i = 0; i < 6; ++i) b.I64(0);
    b.End();
}

void Rect(RecordBuilder& b, int32_t r0, int32_t r1, int32_t r2, int32_t r3) {
    b.Begin(1, 100).I32(r0).I32(r1).I32(r2).I32(r3).End();
}

// An older page record around the items that `items` adds (with their count).
std::vector<uint8_t> LegacyPageBytes(uint32_t count, const std::function<void(RecordBuilder&)>& items) {
    auto b = Container();
    b.Begin(5, 100).F64(0.5).Fixed("Plant", 256).U32(count);
    items(b);
    b.Fixed("Plant title", 256).End();
    return Done(b);
}

std::unique_ptr<PageDef> Read(const std::vector<uint8_t>& bytes, PageDefParent* parent = nullptr) {
    Reader r(bytes);
    return std::unique_ptr<PageDef>(ReadLegacyPage(parent, r.Cursor()));
}

}  // namespace

TEST(LegacyPage, PointItemOfKind1) {
    FakePageParent project;
    auto bytes = LegacyPageBytes(2, [](RecordBuilder& b) {
        b.U32(1);
        Rect(b, 5, 6, 7, 8);
        b.Begin(10, 102);
        Address(b, "C1", "K", 12, "AI1");
        b.U8(1).End();
        b.U32(2);
        Rect(b, 0, 0, 0, 0);
        b.Begin(10, 103);
        Address(b, "C1", "K", 12, "DI1");
        b.U8(0).String("Door").String("open/closed").End();
    });
    auto page = Read(bytes, &project);
    EXPECT_STREQ(page->Name(), "Plant");
    EXPECT_STREQ(page->header.title, "Plant title");
    EXPECT_DOUBLE_EQ(page->header.value, 0.5);
    EXPECT_EQ(page->width, 1700);
    ASSERT_EQ(page->ItemCount(), 2);
    auto* analog = dynamic_cast<AnalogItemDef*>(page->ItemAt(0));
    ASSERT_NE(analog, nullptr);
    EXPECT_EQ(analog->Kind(), 4);
    EXPECT_EQ(analog->Data()->pointFlag, 1);
    EXPECT_EQ(analog->Data()->rect[2], 7);
    const PointDisplayRecord& rec = *analog->GetPointRecord();
    EXPECT_STREQ(rec.controllerName, "C1");
    EXPECT_STREQ(rec.deviceAddress, "12");
    EXPECT_STREQ(rec.blockName, "AI1");
    EXPECT_STREQ(rec.label, "AI1");
    EXPECT_EQ(rec.valueFlag, 1);
    auto* digital = dynamic_cast<DigitalItemDef*>(page->ItemAt(1));
    ASSERT_NE(digital, nullptr);
    EXPECT_EQ(digital->Kind(), 5);
    EXPECT_STREQ(digital->GetPointRecord()->label, "Door");
    EXPECT_STREQ(digital->GetPointRecord()->text, "open/closed");
    // 100 + 1 for the new page + 2 items added + 2 point items.
    EXPECT_EQ(page->header.revision, 105);
    EXPECT_EQ(project.changes, 5);
}

TEST(LegacyPage, TextSizesLinkAndSkippedKinds) {
    auto bytes = LegacyPageBytes(6, [](RecordBuilder& b) {
        for (uint32_t code : {0u, 1u, 2u}) {
            b.U32(4 + code);
            Rect(b, 1, 2, 3, 4);
            b.Begin(11, 100).U32(code).Fixed("Label", 256).End();
        }
        b.U32(3);  // builds nothing and reads nothing
        b.U32(7);
        Rect(b, 1, 2, 3, 4);
        b.Begin(12, 100).Fixed("Go", 256).Fixed("Boiler", 256).End();
        b.U32(26);
    });
    auto page = Read(bytes);
    ASSERT_EQ(page->ItemCount(), 4);
    const int32_t sizes[3] = {12, 18, 8};
    const uint8_t bold[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        auto* text = static_cast<vTextItemDef*>(page->ItemAt(i)->GetItem());
        EXPECT_EQ(text->kind, kItemText);
        EXPECT_EQ(text->fontSize, sizes[i]);
        EXPECT_EQ(text->bold, bold[i]);
        EXPECT_STREQ(text->text, "Label");
    }
    auto* link = static_cast<vLinkItemDef*>(page->ItemAt(3)->GetItem());
    EXPECT_STREQ(link->linkedPage, "Boiler");
    EXPECT_EQ(link->rect[2], 24648);
    EXPECT_EQ(link->rect[3], 4);
    EXPECT_STREQ(page->header.title, "Plant title");
}

TEST(LegacyPage, GraphSpans) {
    auto graph = [](uint32_t version, bool levelRecord, int32_t level) {
        return LegacyPageBytes(1, [=](RecordBuilder& b) {
            b.U32(9);
            Rect(b, 1, 2, 3, 4);
            b.Begin(13, version).U32(2);
            Address(b, "C", "K", 3, "T1");
            Address(b, "C", "K", 4, "T2");
            if (levelRecord) b.Begin(14, 100).U32(0).U64(0).I32(level).End();
            b.End();
        });
    };
    struct Case {
        uint32_t version;
        bool levelRecord;
        int32_t level;
        double span;
    } cases[] = {
        {100, false, 0, 600.0},       {101, true, 11, 7200.0},  {101, false, 0, 36000.0},
        {101, true, 27, 124416000.0}, {101, true, 99, 36000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        auto page = Read(graph(c.version, c.levelRecord, c.level));
        ASSERT_EQ(page->ItemCount(), 1);
        auto* g = static_cast<vHistGraphItemDef*>(page->ItemAt(0)->GetItem());
        EXPECT_EQ(g->kind, kItemGraph);
        EXPECT_DOUBLE_EQ(g->timeSpan, c.span);
        EXPECT_STREQ(g->label, "Graph_Label");
        ASSERT_EQ(g->entries.size(), 2u);
        EXPECT_STREQ(g->entries[1].deviceAddress, "4");
        EXPECT_STREQ(g->entries[1].blockName, "T2");
    }
}

TEST(LegacyPage, HistoryLevelTable) {
    EXPECT_EQ(PickHistoryLevel(), 7);
    EXPECT_DOUBLE_EQ(HistoryLevelSpan(0), 10.0);
    EXPECT_DOUBLE_EQ(HistoryLevelSpan(21), 7776000.0);
    EXPECT_DOUBLE_EQ(HistoryLevelSpan(22), 5184000.0);
}
