/*
 * Turns an older page record into a PageDef with items of the current kinds. The header fields
 * come first, then a count of items, each led by its kind number, and the title last, so the reads
 * must keep to stream order. ReadLegacyItem sends a kind to its reader, which takes the rectangle
 * record and then the body record, fills a stored item and wraps it for the page.
 */
#include "project_model/LegacyPage.h"

#include <memory>

#include "project_model/PageDef.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"

// Stored graphs refer to rows by position, so reordering would change their spans. unit indexes
// kUnitSeconds and must stay in 0 to 3. The spans do not ascend throughout: row 21 is 90 days, row
// 22 is 60.
const HistoryLevel kHistoryLevels[kHistoryLevelCount] = {
    {10, 1, 0}, {10, 2, 0}, {6, 5, 0},   {12, 5, 0},  {12, 10, 0}, {3, 1, 1},   {6, 1, 1},
    {10, 1, 1}, {10, 2, 1}, {6, 5, 1},   {12, 5, 1},  {12, 10, 1}, {3, 1, 2},   {6, 1, 2},
    {10, 1, 2}, {10, 2, 2}, {6, 5, 2},   {12, 5, 2},  {5, 1, 3},   {5, 3, 3},   {5, 6, 3},
    {10, 9, 3}, {12, 5, 3}, {12, 10, 3}, {12, 15, 3}, {12, 30, 3}, {12, 60, 3}, {12, 120, 3},
};

namespace {

// Row 14 is {10, 1, 2}: 10 x 1 x 3600 = 36000 seconds, or ten hours.
constexpr int32_t kLevelWhenAbsent = 14;
constexpr int32_t kLinkItemR2 = 24648;
constexpr double kUnitSeconds[4] = {1.0, 60.0, 3600.0, 86400.0};

void ReadRect(pStreamR* item, vPageItemDef* stored) {
    // The rectangle is a record of its own ahead of the item's body, so this has to run before the
    // body is opened.
    pStreamR r(item);
    for (int32_t& v : stored->rect) r.Read32(&v);
}

PageItemDef* ReadPointItem(PageDef* page, pStreamR* cursor, int32_t kind, bool digital) {
    std::unique_ptr<vPointItemDef> stored;
    if (digital)
        stored = std::make_unique<vDigitalItemDef>(kind);
    else
        stored = std::make_unique<vAnalogItemDef>(kind);
    stored->pointFlag = 1;
    ReadRect(cursor, stored.get());
    pStreamR r(cursor);
    PointAddress address(&r);
    stored->record.SetNamesFrom(address);
    page->Modified();
    r.Read8(&stored->record.valueFlag);
    // Below version 103 no label is stored, so the block name from the address serves as one.
    if (r.Version() >= 103) {
        r.ReadString(stored->record.label, sizeof stored->record.label);
        r.ReadString(stored->record.text, sizeof stored->record.text);
    } else {
        CopyField(stored->record.label, address.blockName);
    }
    return WrapStoredItem(stored.release(), page);
}

PageItemDef* ReadTextItem(PageDef* page, pStreamR* cursor) {
    auto stored = std::make_unique<vTextItemDef>();
    ReadRect(cursor, stored.get());
    pStreamR r(cursor);
    uint32_t sizeCode = 0;
    r.Read32(&sizeCode);
    // Size code 0 gives 12, 2 gives 8, and any other, such as 1, gives 18 in bold.
    if (sizeCode == 0) {
        stored->fontSize = 12;
    } else if (sizeCode == 2) {
        stored->fontSize = 8;
    } else {
        stored->fontSize = 18;
        stored->bold = 1;
    }
    ReadFixedText(r, stored->text);
    return WrapStoredItem(stored.release(), page);
}

PageItemDef* ReadLinkItem(PageDef* page, pStreamR* cursor) {
    auto stored = std::make_unique<vLinkItemDef>();
    ReadRect(cursor, stored.get());
    pStreamR r(cursor);
    ReadFixedText(r, stored->firstText);
    ReadFixedText(r, stored->linkedPage);
    // Replaces the third value that ReadRect took from the file, so it must come after that call.
    stored->rect[2] = kLinkItemR2;
    return WrapStoredItem(stored.release(), page);
}

PageItemDef* ReadGraphItem(PageDef* page, pStreamR* cursor) {
    auto stored = std::make_unique<vHistGraphItemDef>();
    ReadRect(cursor, stored.get());
    pStreamR r(cursor);
    uint32_t count = 0;
    r.Read32(&count);
    // A curve is at least a record header; a count beyond what the record holds stops at its end.
    for (uint32_t i = 0; i < count && r.Remaining() >= sizeof(pStreamHeader); ++i) {
        const uint32_t before = r.Position();
        PointAddress address(&r);
        // An address that consumed nothing would be met again on the next round, so the loop ends
        // before adding an empty curve.
        if (r.Position() == before) break;
        stored->entries.emplace_back();
        stored->entries.back().SetNamesFrom(address);
    }
    int32_t level = kLevelWhenAbsent;
    if (r.Version() >= 101) {
        // The level lies behind 12 bytes that are read and dropped.
        pStreamR levelRecord(&r);
        uint32_t unused32 = 0;
        uint64_t unused64 = 0;
        levelRecord.Read32(&unused32);
        levelRecord.Read64(&unused64);
        levelRecord.Read32(&level);
    } else {
        level = PickHistoryLevel();
    }
    stored->timeSpan = HistoryLevelSpan(level);
    CopyField(stored->label, "Graph_Label");
    return WrapStoredItem(stored.release(), page);
}

PageItemDef* ReadLegacyItem(PageDef* page, pStreamR* cursor, uint32_t legacyKind) {
    switch (legacyKind) {
        case 1:
            return ReadPointItem(page, cursor, 4, false);
        case 2:
            return ReadPointItem(page, cursor, 5, true);
        case 8:
            return ReadPointItem(page, cursor, 3, false);
        case 4:
        case 5:
        case 6:
            return ReadTextItem(page, cursor);
        case 7:
            return ReadLinkItem(page, cursor);
        case 9:
            return ReadGraphItem(page, cursor);
        default:
            return nullptr;
    }
}

}  // namespace

double HistoryLevelSpan(int32_t level) {
    if (level < 0 || level >= kHistoryLevelCount) level = kLevelWhenAbsent;
    const HistoryLevel& l = kHistoryLevels[level];
    return double{static_cast<double>(l.count) * l.step} * kUnitSeconds[l.unit];
}

int32_t PickHistoryLevel() {
    // Gives the row before the first one longer than 600 seconds: row 7 is exactly 600, row 8 is
    // 1200, so the answer is 7. Starting at 1 keeps level - 1 within the table.
    for (int32_t level = 1; level < kHistoryLevelCount; ++level)
        if (HistoryLevelSpan(level) > 600.0) return level - 1;
    return kHistoryLevelCount - 1;
}

PageDef* ReadLegacyPage(PageDefParent* parent, pStreamR* cursor) {
    auto page = std::make_unique<PageDef>(parent, "");
    page->width = kNewPageWidth;
    page->height = kNewPageHeight;
    page->header.colour[0] = page->header.colour[1] = page->header.colour[2] = 240;
    pStreamR r(cursor);
    r.Read64(&page->header.value);
    ReadFixedText(r, page->header.name);
    uint32_t count = 0;
    r.Read32(&count);
    // count is an upper limit; the loop also ends when no further kind can be read.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t legacyKind = 0;
        if (!r.Read32(&legacyKind)) break;
        PageItemDef* item = ReadLegacyItem(page.get(), &r, legacyKind);
        if (!item) continue;
        page->AddItem(item);
        page->Modified();
    }
    ReadFixedText(r, page->header.title);
    return page.release();
}
