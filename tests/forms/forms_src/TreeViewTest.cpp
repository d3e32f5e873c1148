// The tree view item through the driver: paths, level-by-level building, events, and drag and drop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/TreeViewWrapper.h"
#include "tests/forms/forms_src/ViewFormTest.h"

namespace tree_view_test {

using namespace testdialogs;
using namespace viewdialogs;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

const uint32_t kIcons[] = {800, 801, 802, 0};
TreeViewItemDef treeDef(3010, kIcons, 0, 0, kAnchorStretchHeight);
const ItemDef* const kDefs[] = {&treeDef, nullptr};

std::string Text(const TreePath* path) {
    std::string out = "{";
    for (int32_t i = 0; i < path->depth; ++i) out += (i ? "," : "") + std::to_string(path->index[i]);
    return out + "}";
}

TreePath Path(std::initializer_list<int32_t> levels) {
    TreePath path;
    for (int32_t level : levels) path.Push(level);
    return path;
}

// Logs every event; drags carry (7, the dragged item's first level); drops move the item's text.
class LoggingEvents : public TreeEvents {
public:
    explicit LoggingEvents(std::shared_ptr<Strings> log) : log_(std::move(log)) {}
    void OnSelect(uint32_t, TreePath* path) override { Log("select " + Text(path)); }
    void OnDeleteKey(uint32_t) override { Log("delete key"); }
    void OnExpand(uint32_t, TreePath* path) override { Log("expand " + Text(path)); }
    void OnCollapse(uint32_t, TreePath* path) override { Log("collapse " + Text(path)); }
    void OnRightClick(uint32_t, TreePath* path) override { Log("right " + Text(path)); }
    bool CanDrag(uint32_t, uint32_t payload[2], TreePath* path) override {
        Log("can drag " + Text(path));
        payload[0] = 7;
        payload[1] = static_cast<uint32_t>(path->index[0]);
        return true;
    }
    bool CanDrop(uint32_t, const uint32_t payload[2], TreePath* path) override {
        Log("can drop " + std::to_string(payload[0]) + " on " + Text(path));
        return path->depth == 1;  // only on root items
    }
    bool OnDrop(uint32_t, const uint32_t payload[2], TreePath* path) override {
        Log("drop " + std::to_string(payload[1]) + " on " + Text(path));
        return true;
    }

private:
    void Log(const std::string& line) { log_->push_back(line); }
    std::shared_ptr<Strings> log_;
};

class TreeViewTest : public ViewFormTest {
protected:
    void SetUp() override {
        Open(kTree, kDefs);
        handlerId = RegisterTreeEvents(&events);
        tree = static_cast<TreeControl*>(form->GetItemExtension(3010, handlerId));
        ASSERT_NE(tree, nullptr);
        item = dynamic_cast<FrmTreeType*>(tree);
    }
    void TearDown() override {
        UnregisterTreeEvents(handlerId);
        ViewFormTest::TearDown();
    }
    // Plant {0: "alpha" {0: "a0" {0: "a00"}}, 1: "beta" {0: "b0"}, 2: "gamma"} by path.
    void Plant() {
        const std::pair<TreePath, const char*> items[] = {
            {Path({0}), "alpha"}, {Path({1}), "beta"},      {Path({2}), "gamma"},
            {Path({0, 0}), "a0"}, {Path({0, 0, 0}), "a00"}, {Path({1, 0}), "b0"},
        };
        for (auto [path, text] : items) ASSERT_TRUE(tree->InsertItem(&path, text, 0, 1)) << text;
    }

    LoggingEvents events{log};
    uint32_t handlerId = 0;
    TreeControl* tree = nullptr;
    FrmTreeType* item = nullptr;
};

TEST_F(TreeViewTest, PathsInsertBeforeOrAppendAndRoundTrip) {
    Plant();
    TreePath first = Path({0});
    tree->InsertItem(&first, "zero", -1, -1);  // before the first root item
    TreePath end = Path({9});
    tree->InsertItem(&end, "last", -1, -1);  // no item there: appended
    EXPECT_EQ(driver.TreeLines(*form, 3010),
              (Strings{"zero", "alpha", "  a0", "    a00", "beta", "  b0", "gamma", "last"}));
    for (TreePath path : {Path({1}), Path({1, 0}), Path({1, 0, 0}), Path({2, 0}), Path({4})}) {
        win::TreeItem at = item->ItemOfPath(path, path.depth);
        ASSERT_NE(at, nullptr) << Text(&path);
        TreePath back;
        ASSERT_TRUE(item->PathOf(at, &back));
        EXPECT_EQ(back, path) << Text(&path);
    }
    TreePath missingParent = Path({4, 3, 0});
    EXPECT_FALSE(tree->InsertItem(&missingParent, "orphan", -1, -1));
    TreePath none = Path({1, 7});
    EXPECT_FALSE(tree->SetItem(&none, "x", -1, -1));
    EXPECT_EQ(item->ItemOfPath(Path({-1}), 1), nullptr);
}

TEST_F(TreeViewTest, LevelByLevelBuildingWithTheInsertParent) {
    form->SetItemInt(3010, 0, -20);
    form->SetItemText(3010, "one", -2);
    form->SetItemText(3010, "two", -2);
    form->SetItemInt(3010, 1, -22);  // under the second root item
    form->SetItemText(3010, "two.a", -2);
    form->SetItemInt(3010, (1 << 24) | (1 << 25) | (2 << 12) | 4, -1);  // images of the last item: 4 % 3, 2
    form->SetItemInt(3010, 0, -21);
    form->SetItemText(3010, "three", -2);
    EXPECT_EQ(driver.TreeLines(*form, 3010), (Strings{"one", "two", "  two.a", "three"}));
    auto* widget = qobject_cast<QTreeWidget*>(driver.Widget(*form, 3010));
    QTreeWidgetItem* twoA = widget->topLevelItem(1)->child(0);
    EXPECT_EQ(twoA->data(0, Qt::UserRole + 1).toInt(), 1);
    EXPECT_EQ(twoA->data(0, Qt::UserRole + 2).toInt(), 2);
    EXPECT_EQ(widget->topLevelItem(2)->data(0, Qt::UserRole + 3).toInt(), 3);  // item count before it

    form->SetItemInt(3010, 1, -22);
    form->ClearItem(3010, 0);  // child 0 of "two"
    EXPECT_EQ(driver.TreeLines(*form, 3010), (Strings{"one", "two", "three"}));
    form->ClearItem(3010, -3);  // "two" with its subtree; the insert parent climbs to the root
    form->SetItemText(3010, "four", -2);
    EXPECT_EQ(driver.TreeLines(*form, 3010), (Strings{"one", "three", "four"}));
    form->ClearItem(3010, -3);  // the root: everything
    EXPECT_TRUE(driver.TreeLines(*form, 3010).empty());
}

TEST_F(TreeViewTest, DeletedItemsLeaveNoStaleInsertParentAndDepthIsBounded) {
    Plant();
    form->SetItemInt(3010, 0, -22);
    form->SetItemInt(3010, 0, -22);  // insert parent: "a0"
    form->SetItemInt(3010, 0, 0);    // last item: "a00"
    TreePath alpha = Path({0});
    ASSERT_TRUE(tree->DeleteItem(&alpha));  // takes the insert parent and the last item with it
    form->SetItemInt(3010, 1 << 24, -1);    // no last item any more: nothing
    form->SetItemText(3010, "after", -2);   // goes under the deleted item's parent: the root
    EXPECT_EQ(driver.TreeLines(*form, 3010), (Strings{"beta", "  b0", "gamma", "after"}));

    // 32 levels are the most a path names: a 33rd is refused, both ways.
    form->SetItemInt(3010, 0, -20);
    for (int level = 0; level < 40; ++level) {
        form->SetItemText(3010, ("L" + std::to_string(level)).c_str(), -2);
        form->SetItemInt(3010, level == 0 ? 3 : 0, -22);
    }
    EXPECT_EQ(driver.TreeLines(*form, 3010).back(), std::string(62, ' ') + "L31");
    TreePath deep;
    deep.Push(3);
    for (int i = 1; i < TreePath::kMaxDepth; ++i) deep.Push(0);
    EXPECT_FALSE(deep.Push(0));
    EXPECT_EQ(deep.depth, TreePath::kMaxDepth);
    EXPECT_TRUE(tree->SetItem(&deep, "L31 renamed", -1, -1));
    deep.depth = TreePath::kMaxDepth + 1;
    EXPECT_FALSE(tree->InsertItem(&deep, "too deep", -1, -1));
}

TEST_F(TreeViewTest, SelectionExpansionRightClickAndDeleteKeyReachTheHandler) {
    Plant();
    driver.ClickTreeItem(*form, 3010, {1});
    EXPECT_EQ(driver.TreeSelection(*form, 3010), (std::vector<int>{1}));
    TreePath b0 = Path({1, 0});
    tree->Expand(&b0);  // no children: expands nothing, but reports as the control would
    TreePath alpha = Path({0});
    tree->Expand(&alpha);
    tree->Expand(&alpha);  // already expanded: nothing
    TreePath a0 = Path({0, 0});
    tree->Select(&a0);
    tree->Collapse(&alpha);
    tree->Collapse(&alpha);                         // already collapsed: nothing
    driver.ExpandTreeItem(*form, 3010, {0}, true);  // the user opens it again
    driver.ExpandTreeItem(*form, 3010, {0}, false);
    EXPECT_THAT(*log, ElementsAre("select {1}", "expand {1,0}", "expand {0}", "select {0,0}", "collapse {0}",
                                  "expand {0}", "collapse {0}"));

    log->clear();
    driver.ClickTreeItem(*form, 3010, {2}, true);
    EXPECT_THAT(*log, ElementsAre("select {2}", "right {2}"));
    EXPECT_EQ(item->SelectionPath(), Path({2}));

    log->clear();
    driver.Focus(*form, 3010);
    driver.PressKey(*form, Qt::Key_Delete, Qt::NoModifier);
    form->SetItemInt(3010, 0, -20);
    form->ClearItem(3010, -3);  // the whole tree goes: an empty selection is reported
    EXPECT_THAT(*log, ElementsAre("delete key", "select {}"));
}

TEST_F(TreeViewTest, CollapsingWithNothingSelectedSelectsNothing) {
    Plant();
    TreePath alpha = Path({0}), a0 = Path({0, 0});
    tree->Expand(&alpha);
    tree->Expand(&a0);
    tree->Collapse(&alpha);                         // by the form
    driver.ExpandTreeItem(*form, 3010, {0}, true);  // and by the user
    driver.ExpandTreeItem(*form, 3010, {0}, false);
    EXPECT_THAT(*log,
                ElementsAre("expand {0}", "expand {0,0}", "collapse {0}", "expand {0}", "collapse {0}"));
    EXPECT_TRUE(driver.TreeSelection(*form, 3010).empty());
    EXPECT_EQ(item->SelectionPath().depth, 0);
}

// Each new item's data is the count of items before it; the form keeps that count as items come and
// go (what a big tree costs per item is measured in bench_forms_tree).
TEST_F(TreeViewTest, EachItemOfABigTreeCarriesTheCountOfItemsBeforeIt) {
    constexpr int kItems = 16000;
    form->SetItemInt(3010, 0, -20);
    for (int i = 0; i < kItems; ++i) form->SetItemText(3010, "item", -2);
    auto* widget = qobject_cast<QTreeWidget*>(driver.Widget(*form, 3010));
    ASSERT_EQ(widget->topLevelItemCount(), kItems);
    for (int at : {0, 1, kItems / 2, kItems - 1})
        EXPECT_EQ(widget->topLevelItem(at)->data(0, Qt::UserRole + 3).toInt(), at) << "item " << at;

    // The count stays true across deletes.
    form->SetItemInt(3010, 0, -22);
    form->SetItemText(3010, "child", -2);
    form->SetItemText(3010, "child", -2);
    form->ClearItem(3010, -3);  // the first root item and its two children
    form->ClearItem(3010, 5);
    form->SetItemText(3010, "last", -2);
    QTreeWidgetItem* last = widget->topLevelItem(widget->topLevelItemCount() - 1);
    EXPECT_EQ(last->data(0, Qt::UserRole + 3).toInt(), 16000 - 2);
}

TEST_F(TreeViewTest, AClickWithoutTheFocusSelectsOnceTheFocusArrives) {
    Plant();
    driver.Focus(*form, 3010);
    driver.Focus(*form, 3011);  // the tree loses the focus
    log->clear();
    driver.ClickTreeItem(*form, 3010, {2}, false, false);
    EXPECT_TRUE(driver.TreeSelection(*form, 3010).empty());
    EXPECT_TRUE(log->empty());
    driver.Focus(*form, 3010);  // the remembered item becomes the selection
    EXPECT_EQ(driver.TreeSelection(*form, 3010), (std::vector<int>{2}));
    EXPECT_THAT(*log, ElementsAre("select {2}"));
}

TEST_F(TreeViewTest, ItemDraggedOntoAnotherItemIsDropped) {
    Plant();
    TreePath alpha = Path({0});
    TreePath a0 = Path({0, 0});
    tree->Expand(&alpha);
    tree->Expand(&a0);
    log->clear();
    driver.StartTreeDrag(*form, 3010, {0, 0});  // the press selects; the drag clears the selection
    EXPECT_TRUE(form->Internal()->Dragging());
    QPoint onA00 = driver.TreeItemPoint(*form, 3010, {0, 0, 0});
    QPoint onGamma = driver.TreeItemPoint(*form, 3010, {2});
    driver.MouseMove(*form, onA00.x(), onA00.y());  // refused: not a root item
    driver.MouseMove(*form, onGamma.x(), onGamma.y());
    driver.MouseMove(*form, onGamma.x() + 1, onGamma.y());  // still highlighted: not asked again
    auto* widget = qobject_cast<QTreeWidget*>(driver.Widget(*form, 3010));
    EXPECT_NE(widget->topLevelItem(2)->background(0), QBrush());
    driver.MouseUp(*form, onGamma.x(), onGamma.y());
    EXPECT_THAT(*log, ElementsAre("select {0,0}", "can drag {0,0}", "select {}", "can drop 7 on {0,0,0}",
                                  "can drop 7 on {2}", "drop 0 on {2}"));
    EXPECT_FALSE(form->Internal()->Dragging());
    EXPECT_EQ(widget->topLevelItem(2)->background(0), QBrush());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TreeViewTest, DragEndsCleanlyWhenTheMouseIsTakenAway) {
    Plant();
    driver.StartTreeDrag(*form, 3010, {1});
    QPoint onGamma = driver.TreeItemPoint(*form, 3010, {2});
    driver.MouseMove(*form, onGamma.x(), onGamma.y());
    ASSERT_TRUE(form->Internal()->Dragging());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);

    RecordingForm other(log, kSample);  // another window takes the mouse and the focus
    QApplication::setActiveWindow(driver.DialogWidget(other));
    driver.ProcessEvents();
    EXPECT_FALSE(form->Internal()->Dragging());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    auto* widget = qobject_cast<QTreeWidget*>(driver.Widget(*form, 3010));
    EXPECT_EQ(widget->topLevelItem(2)->background(0), QBrush());

    log->clear();
    driver.MouseUp(*form, onGamma.x(), onGamma.y());  // the drag is over: no drop
    EXPECT_TRUE(log->empty());
    other.Close();
}

}  // namespace tree_view_test
