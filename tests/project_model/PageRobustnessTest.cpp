// Page records cut short or with one byte changed read without touching memory outside the record
// (checked under the sanitizers) and without runaway allocation or loops.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "project_model/LegacyPage.h"
#include "project_model/PageDef.h"
#include "tests/project_model/PageTestSupport.h"

using modeltest::Reader;
using modeltest::Written;

namespace {

// Saves a page holding one item of each of the nine item classes, then feeds cut and altered
// copies of those bytes to three readers. ReadAll takes each copy through PageDef, StoredPage and
// the legacy reader in turn, with a fresh Reader each time because reading moves the cursor. What
// was read is hardly compared; the checks are upper bounds on the item counts, and the sanitizers
// catch bad memory access.
std::vector<uint8_t> PageWithEveryKind() {
    PageDef page(nullptr, "All");
    for (int32_t kind : {1, 2, 4, 5, 6, 7, 10, 20, 22}) {
        vPageItemDef* stored = nullptr;
        switch (PageItemClassOfKind(kind)) {
            case PageItemClass::kText:
                stored = new vTextItemDef();
                break;
            case PageItemClass::kLink:
                stored = new vLinkItemDef();
                break;
            case PageItemClass::kAnalog:
                stored = new vAnalogItemDef(kind);
                break;
            case PageItemClass::kDigital:
                stored = new vDigitalItemDef(kind);
                break;
            case PageItemClass::kGraph: {
                auto* g = new vHistGraphItemDef();
                // Two entries put a count and nested point records into the bytes to be damaged.
                g->entries.resize(2);
                stored = g;
                break;
            }
            case PageItemClass::kImage:
                stored = new vImgItemDef();
                break;
            case PageItemClass::kGroupBox:
                stored = new vGroupBoxItemDef();
                break;
            case PageItemClass::kDynText:
                stored = new vDnyTextItemDef();
                break;
            case PageItemClass::kDigitalImage:
                stored = new vDigitalImgItemDef();
                break;
            case PageItemClass::kNone:
                break;
        }
        page.AddItem(WrapStoredItem(stored, &page));
    }
    return Written([&](pStreamW* w) { page.Save(w); });
}

void ReadAll(const std::vector<uint8_t>& bytes) {
    {
        Reader r(bytes);
        PageDef page(nullptr, r.Cursor());
        // Nine items were saved, and neither a cut nor one changed byte may produce more.
        EXPECT_LE(page.ItemCount(), 9);
        // Whatever was read writes out again.
        Written([&](pStreamW* w) { page.Save(w); });
    }
    {
        Reader r(bytes);
        StoredPage stored(r.Cursor());
        EXPECT_LE(stored.items.size(), 10u);  // at most one empty handle after the last item
    }
    {
        Reader r(bytes);
        std::unique_ptr<PageDef> legacy(ReadLegacyPage(nullptr, r.Cursor()));
        // Each legacy item must use up at least four bytes, so 400 bytes allow at most 100 items,
        // whatever count the damaged data claims.
        EXPECT_LE(legacy->ItemCount(), static_cast<int32_t>(bytes.size() / 4));
    }
}

}  // namespace

TEST(PageRobustness, TruncationsAndByteChanges) {
    const auto bytes = PageWithEveryKind();
    testrec::ForEachTruncation(bytes, [](std::vector<uint8_t>& cut) { ReadAll(cut); });
    testrec::ForEachByteChange(bytes, testrec::kProbeValues,
                               [](std::vector<uint8_t>& changed) { ReadAll(changed); });
}
