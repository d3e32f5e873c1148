// A form building a tree view item by item, as a form that lists a big project does: each new item's
// data is the count of items before it. The first thousand items of a tree stand against the last
// thousand of a tree of 16,000: kept as items come and go, the count costs the same at every size,
// where counting every item at each insertion makes each item dearer the bigger the tree.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "forms/forms_src/TreeViewWrapper.h"
#include "tests/forms/forms_src/ViewDialogs.h"

namespace {

const uint32_t kIcons[] = {800, 801, 802, 0};
const TreeViewItemDef kTreeDef(3010, kIcons, 0, 0, kAnchorStretchHeight);
const ItemDef* const kDefs[] = {&kTreeDef, nullptr};

void BM_TreeAppendOneThousand(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testdialogs::RegisterTestDialogs();
    viewdialogs::RegisterViewDialogs();
    auto form =
        std::make_unique<testdialogs::RecordingForm>(testdialogs::NewLog(), viewdialogs::kTree, kDefs);
    const auto before = static_cast<int>(state.range(0));
    constexpr int kAppended = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        form->SetItemInt(3010, 0, -20);
        form->ClearItem(3010, -3);
        for (int i = 0; i < before; ++i) form->SetItemText(3010, "item", -2);
        state.ResumeTiming();
        for (int i = 0; i < kAppended; ++i) form->SetItemText(3010, "item", -2);
    }
    state.SetItemsProcessed(state.iterations() * kAppended);
    form->Close();
}
BENCHMARK(BM_TreeAppendOneThousand)->Arg(0)->Arg(15000)->Unit(benchmark::kMillisecond);

}  // namespace
