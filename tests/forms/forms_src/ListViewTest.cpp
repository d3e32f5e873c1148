// The list view item through the driver: rows and cells by index, row images, selection reports,
// label edits and double-clicks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/ListViewWrapper.h"
#include "forms/window/ViewControls.h"
#include "tests/forms/forms_src/ViewFormTest.h"

namespace list_view_test {

using namespace testdialogs;
using namespace viewdialogs;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

const uint32_t kIcons[] = {800, 801, 802, 803, 804, 0};
const uint32_t kOverlays[] = {805, 806, 0};
const uint32_t kStates[] = {800, 801, 802, 0};
ListViewItemDef listDef(3001, "Name\tAddress\t\tValue", 0, kIcons, kOverlays, kStates, 0);
const ItemDef* const kDefs[] = {&listDef, nullptr};

class ListViewTest : public ViewFormTest {
protected:
    void SetUp() override { Open(kLists, kDefs); }
    win::ListViewWindow* List(uint32_t id) { return FindChildItemWindow(form->Internal(), id)->ListView(); }
    FrmListType* Item(uint32_t id) {
        return dynamic_cast<FrmListType*>(
            form->Internal()->ItemOf(FindChildItemWindow(form->Internal(), id)));
    }
};

TEST_F(ListViewTest, ColumnsComeFromTheDefinitionTenPixelsACharacter) {
    win::ListViewWindow* list = List(3001);
    ASSERT_EQ(list->ColumnCount(), 3);  // a run of tabs is one separator
    EXPECT_EQ(list->ColumnTitle(1), "Address");
    EXPECT_EQ(list->ColumnWidth(0), 40);
    EXPECT_EQ(list->ColumnWidth(2), 50);
    EXPECT_EQ(List(3002)->ColumnCount(), 0);  // no definition: as the dialog built it
}

TEST_F(ListViewTest, SetTextWritesRowsByIndexRule) {
    struct Step {
        const char* text;
        int32_t index;
        Strings rows;
    };
    const Step steps[] = {
        {"a\tb\tc", -2, {"a\tb\tc"}},                                        // append to an empty list
        {"x", 5, {"a\tb\tc", "", "", "", "", "x"}},                          // rows 1..4 made empty
        {"last\t\t2", -1, {"a\tb\tc", "", "", "", "", "last\t2"}},           // two tabs: one separator
        {"first", 0, {"first\tb\tc", "", "", "", "", "last\t2"}},            // only the cells given change
        {"absurd", 2000000000, {"first\tb\tc", "", "", "", "", "last\t2"}},  // refused
        {"neg", -7, {"first\tb\tc", "", "", "", "", "last\t2"}},             // names no row
    };
    for (const Step& step : steps) {
        form->SetItemText(3001, step.text, step.index);
        EXPECT_EQ(driver.Rows(*form, 3001), step.rows) << step.text;
    }
    EXPECT_TRUE(log->empty());
}

TEST_F(ListViewTest, SetIntSetsRowImagesModuloTheirCounts) {
    FrmListType* item = Item(3001);
    ASSERT_EQ(item->IconCount(), 5);
    ASSERT_EQ(item->OverlayCount(), 2);
    ASSERT_EQ(item->StateCount(), 3);
    win::ListViewWindow* list = List(3001);
    struct Case {
        uint32_t value;
        int32_t row;
        int32_t icon, overlay, state;
    };
    const Case cases[] = {
        {(1u << 24) | (1u << 26) | (4u << 16) | 7, 0, 2, 1, 0},  // icon 7 % 5, overlay 4 % 3
        {(1u << 27) | (3u << 20), 0, 2, 1, 3},                   // state only; the others stay
        {(1u << 27) | (5u << 20), 1, -1, 0, 1},                  // 5 % 4 on a new row
        {(1u << 24) | 0xFFF, 1, 0xFFF % 5, 0, 1},
    };
    for (const Case& c : cases) {
        form->SetItemInt(3001, static_cast<int32_t>(c.value), c.row);
        EXPECT_EQ(list->RowIcon(c.row), c.icon) << c.value;
        EXPECT_EQ(list->RowOverlay(c.row), c.overlay) << c.value;
        EXPECT_EQ(list->RowState(c.row), c.state) << c.value;
    }
    EXPECT_EQ(list->RowCount(), 2);
    form->SetItemInt(3002, 1 << 24, 3);  // no images: icon 0 of none, rows still made
    EXPECT_EQ(List(3002)->RowCount(), 4);
    form->SetItemInt(3001, 1 << 24, 1 << 30);  // refused
    EXPECT_EQ(list->RowCount(), 2);
}

TEST_F(ListViewTest, SelectReportsNewSelectionsAndClearReportsDeselections) {
    for (const char* row : {"r0", "r1", "r2"}) form->SetItemText(3001, row, -2);
    form->SelectItem(3001, 1);
    form->SelectItem(3001, -1);
    form->SelectItem(3001, -2);  // after the last row: nothing
    form->SelectItem(3001, 9);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3001 1 1", "ItemSelect 3001 2 1"));
    EXPECT_EQ(driver.SelectedRows(*form, 3001), (std::vector<int>{1, 2}));
    log->clear();
    form->SelectItem(3001, -3);  // every row; only row 0 is new
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3001 0 1"));
    EXPECT_EQ(driver.SelectedRows(*form, 3001), (std::vector<int>{0, 1, 2}));

    log->clear();
    form->ClearItem(3001, 1);  // a selected row reports before it goes
    form->ClearItem(3001, 7);  // past the end: nothing
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3001 1 0"));
    EXPECT_EQ(driver.Rows(*form, 3001), (Strings{"r0", "r2"}));
    log->clear();
    form->ClearItem(3001, -1);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3001 0 0", "ItemSelect 3001 1 0"));
    EXPECT_TRUE(driver.Rows(*form, 3001).empty());
}

TEST_F(ListViewTest, UserSelectionDoubleClickAndLabelEdits) {
    for (const char* row : {"r0\ta", "r1\tb", "r2\tc"}) form->SetItemText(3001, row, -2);
    driver.SelectRows(*form, 3001, {0, 2});
    driver.SelectRows(*form, 3001, {2});
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3001 0 1", "ItemSelect 3001 2 1", "ItemSelect 3001 0 0"));

    log->clear();
    driver.DoubleClickRow(*form, 3001, 1);
    EXPECT_THAT(*log, testing::Contains("Action 3001"));

    log->clear();
    driver.EditLabel(*form, 3001, 1, "renamed");
    EXPECT_THAT(*log, testing::Contains("ItemChange 3001 'renamed' 1"));
    EXPECT_EQ(driver.Rows(*form, 3001)[1], "renamed\tb");
    form->acceptChanges = false;  // the form refuses: the old label stays
    driver.EditLabel(*form, 3001, 1, "refused");
    EXPECT_THAT(*log, testing::Contains("ItemChange 3001 'refused' 1"));
    EXPECT_EQ(driver.Rows(*form, 3001)[1], "renamed\tb");
}

// A form that fills the list anew from its own data when a label is edited.
class RefillingForm : public RecordingForm {
public:
    using RecordingForm::RecordingForm;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override {
        RecordingForm::ItemChange(id, value, index);
        ClearItem(3001, -1);
        for (const char* row : {"n0\tx", "n1\ty"}) SetItemText(3001, row, -2);
        return true;
    }
};

TEST_F(ListViewTest, AListRefilledByTheLabelEditHandlerKeepsTheFormsRows) {
    form->Close();
    Open<RefillingForm>(kLists, kDefs);
    for (const char* row : {"r0\ta", "r1\tb", "r2\tc"}) form->SetItemText(3001, row, -2);
    driver.EditLabel(*form, 3001, 1, "renamed");
    EXPECT_THAT(*log, testing::Contains("ItemChange 3001 'renamed' 1"));
    EXPECT_EQ(driver.Rows(*form, 3001), (Strings{"n0\tx", "n1\ty"}));
}

TEST_F(ListViewTest, EnableScrollsARowIntoViewAndNeverDisables) {
    for (int i = 0; i < 200; ++i) form->SetItemText(3001, ("row " + std::to_string(i)).c_str(), -2);
    form->EnableItem(3001, false, -1);
    EXPECT_TRUE(driver.Enabled(*form, 3001));
    auto* view = qobject_cast<QAbstractScrollArea*>(driver.Widget(*form, 3001));
    ASSERT_NE(view, nullptr);
    form->EnableItem(3001, true, -1);  // the last row comes into view
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    form->EnableItem(3001, true, 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    form->EnableItem(3001, true, -2);  // after the last row: nothing to show
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

}  // namespace list_view_test
