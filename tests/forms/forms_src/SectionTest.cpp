// Scrolling sections and multi-line groups through the driver: the grid of cell copies, filling by
// row ids, scrolling, the focused row, resizing, and new column layouts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QHeaderView>

#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/SectionWrappers.h"
#include "tests/forms/forms_src/ViewFormTest.h"

namespace section_test {

using namespace testdialogs;
using namespace viewdialogs;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

SectionTitlesItemDef sectionDef(3200, "Name\tValue\tUnit", kAnchorStretchHeight | kAnchorStretchWidth);
MultiLineGroupItemDef groupDef(3300, kAnchorMoveDown);
const ItemDef* const kDefs[] = {&sectionDef, &groupDef, nullptr};

// Writes "r<row>c<column>" into every visible cell, as a form fills its rows.
class GridForm : public RecordingForm {
public:
    GridForm(std::shared_ptr<Strings> log, const ItemDef* const* defs)
        : RecordingForm(std::move(log), kSection, defs) {}
    void SectionFill(uint32_t sectionId, ScrollInfo* rows) override {
        Log("fill " + std::to_string(sectionId) + " from " + std::to_string(rows->GetFirstRow()));
        for (int32_t r = 0; r < rows->GetVisibleRows(); ++r)
            for (int32_t c = 0; c < rows->GetColumnCount(); ++c) {
                uint32_t row = static_cast<uint32_t>(rows->GetFirstRow() + r);
                std::string text = "r" + std::to_string(row) + "c" + std::to_string(c);
                SetItemText((row << 16) | rows->GetCellId(c), text.c_str(), -1);
            }
    }
    void SectionRowFocus(uint32_t, int32_t row) override { Log("row focus " + std::to_string(row)); }
};

class SectionTest : public ViewFormTest {
protected:
    void OpenGrid(const ItemDef* const* defs = kDefs) {
        Open<GridForm>(defs);
        section = dynamic_cast<FrmScrlSectType*>(FindFormItem(form->Internal(), 3200));
        ASSERT_NE(section, nullptr);
        driver.ProcessEvents();  // the first fill reaches the form once it is constructed
    }
    static uint32_t Cell(int32_t row, uint32_t id) { return (static_cast<uint32_t>(row) << 16) | id; }

    FrmScrlSectType* section = nullptr;
};

TEST_F(SectionTest, TemplatesBecomeColumnsOfAsManyRowsAsFit) {
    OpenGrid();
    EXPECT_EQ(section->GetColumnCount(), 3);
    EXPECT_EQ(section->GetCellId(1), 3202u);
    int32_t rows = section->GetVisibleRows();
    EXPECT_GT(rows, 4);
    EXPECT_EQ(section->LastRow(), rows - 1);
    EXPECT_THAT(*log, ElementsAre("fill 3200 from 0"));
    // Every visible cell exists and was filled; the templates are hidden patterns.
    EXPECT_EQ(driver.Text(*form, Cell(0, 3201)), "r0c0");
    EXPECT_EQ(driver.Text(*form, Cell(rows - 1, 3203)), "r" + std::to_string(rows - 1) + "c2");
    EXPECT_EQ(FindChildItemWindow(form->Internal(), Cell(rows, 3201)), nullptr);
    for (win::ControlWindow* c : form->Internal()->Window()->Controls())
        if (c->Id() == 3201 && !c->Sink()) ADD_FAILURE() << "a cell without an item";
    auto* header = driver.DialogWidget(*form)->findChild<QHeaderView*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->count(), 3);
    EXPECT_EQ(header->model()->headerData(2, Qt::Horizontal).toString(), "Unit");
    // Cells sit under their header items, row by row.
    QWidget* first = driver.Widget(*form, Cell(0, 3201));
    QWidget* second = driver.Widget(*form, Cell(1, 3201));
    EXPECT_GT(second->y(), first->y());
    EXPECT_LT(first->x(), driver.Widget(*form, Cell(0, 3202))->x());
}

TEST_F(SectionTest, ScrollingRelabelsTheCellsAndStaysInsideTheRows) {
    OpenGrid();
    int32_t rows = section->GetVisibleRows();
    form->SetItemInt(3200, 3, -10);  // fewer rows than shown: the section keeps the rows it shows
    EXPECT_EQ(section->LastRow(), rows - 1);
    log->clear();
    form->SetItemInt(3200, 100, -10);  // more rows: the view stays, the rows are filled again
    EXPECT_EQ(section->LastRow(), 99);
    EXPECT_THAT(*log, ElementsAre("fill 3200 from 0"));
    log->clear();
    struct Step {
        int32_t to;
        int32_t first;
    };
    for (Step step : {Step{50, 50}, Step{1000, 100 - rows}, Step{-5, 0}}) {
        form->SetItemInt(3200, step.to, -1);
        EXPECT_EQ(section->GetFirstRow(), step.first) << step.to;
        EXPECT_EQ(driver.Text(*form, Cell(step.first, 3202)), "r" + std::to_string(step.first) + "c1");
    }
    EXPECT_EQ(log->size(), 6u);     // each scroll fills once and reports no focused row
    form->SetItemInt(3200, 0, -1);  // already there: nothing
    EXPECT_EQ(log->size(), 6u);

    driver.Scroll(*form, FrmScrlSectType::kScrollBarId, QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(section->GetFirstRow(), 1);
    driver.Scroll(*form, FrmScrlSectType::kScrollBarId, QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(section->GetFirstRow(), rows);
    driver.Scroll(*form, FrmScrlSectType::kScrollBarId, QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(section->GetFirstRow(), 100 - rows);
    EXPECT_EQ(driver.Position(*form, FrmScrlSectType::kScrollBarId), 100 - rows);
}

TEST_F(SectionTest, FocusedRowFollowsTheKeysAndScrolling) {
    OpenGrid();
    int32_t rows = section->GetVisibleRows();
    form->SetItemInt(3200, 40, -10);
    log->clear();
    driver.Focus(*form, Cell(rows - 1, 3201));
    EXPECT_THAT(*log, ElementsAre("row focus " + std::to_string(rows - 1)));
    log->clear();
    driver.PressKey(*form, Qt::Key_Down, Qt::NoModifier);  // from the bottom row: scrolls by one
    EXPECT_EQ(section->GetFirstRow(), 1);
    EXPECT_EQ(section->FocusedRow(), rows);
    ASSERT_GE(log->size(), 2u);
    EXPECT_EQ((*log)[log->size() - 2], "row focus -1");
    EXPECT_EQ(log->back(), "row focus " + std::to_string(rows));
    EXPECT_TRUE(driver.Widget(*form, Cell(rows, 3201))->hasFocus());

    log->clear();
    form->SetItemInt(3200, 30, -11);  // below the view: scrolled to show it at the bottom
    EXPECT_EQ(section->GetFirstRow(), 30 - rows + 1);
    EXPECT_EQ(log->back(), "row focus 30");
    form->SetItemInt(3200, 99, -11);  // past the rows: no focused row
    EXPECT_EQ(section->FocusedRow(), -1);
    EXPECT_EQ(log->back(), "row focus -1");
}

TEST_F(SectionTest, ResizeShowsTheRowsThatFitAndNoneWhenNothingFits) {
    OpenGrid();
    int32_t rows = section->GetVisibleRows();
    QWidget* dialog = driver.DialogWidget(*form);
    log->clear();
    driver.ResizeDialog(*form, dialog->width() + 20, dialog->height() + 120);
    EXPECT_GT(section->GetVisibleRows(), rows);
    EXPECT_EQ(log->front(), "fill 3200 from 0");
    int32_t grown = section->GetVisibleRows();
    EXPECT_EQ(driver.Text(*form, Cell(grown - 1, 3203)), "r" + std::to_string(grown - 1) + "c2");
    EXPECT_GE(section->LastRow(), grown - 1);

    // A group box too small for a row: no rows, never a negative count.
    form->ResizeItem(3200, 100, 10);
    EXPECT_EQ(section->GetVisibleRows(), 0);
    EXPECT_EQ(FindChildItemWindow(form->Internal(), Cell(0, 3201)), nullptr);
    form->SetItemInt(3200, 5, -1);
    form->SetItemInt(3200, 50, -10);
    form->SetItemInt(3200, 2, -11);
    EXPECT_EQ(section->GetFirstRow(), 0);
}

TEST_F(SectionTest, ColumnRecordsCopyTemplatesUnderNewIdsAndEmptyLayoutsShowNothing) {
    const SectionColumn nameCol{"Name", 60, 3201, 3401};
    const SectionColumn altCol{"Alias", 30, 3201, 3402};
    const SectionColumn unitCol{"Unit", 40, 3203, 3403};
    const SectionColumn* const records[] = {&unitCol, &nameCol, &altCol, nullptr};
    SectionColumnsItemDef columnsDef(3200, records, 0);
    const ItemDef* const defs[] = {&columnsDef, nullptr};
    OpenGrid(defs);
    // Template order, then record order inside a template.
    EXPECT_EQ(section->GetColumnCount(), 3);
    EXPECT_EQ(section->GetCellId(0), 3401u);
    EXPECT_EQ(section->GetCellId(1), 3402u);
    EXPECT_EQ(section->GetCellId(2), 3403u);
    EXPECT_EQ(driver.Text(*form, Cell(1, 3402)), "r1c1");

    const SectionColumn* const none[] = {nullptr};
    SectionColumnsItemDef empty(3200, none, 0);
    // A layout without columns: no cells, no rows, no division by zero.
    FindFormItem(form->Internal(), 3200)->SetLayout(&empty, 0);
    EXPECT_EQ(section->GetColumnCount(), 0);
    EXPECT_EQ(section->GetVisibleRows(), 0);
    EXPECT_EQ(FindChildItemWindow(form->Internal(), Cell(0, 3401)), nullptr);
    form->SetItemInt(3200, 10, -10);
    form->SetItemInt(3200, 4, -1);
    FindFormItem(form->Internal(), 3200)->SetLayout(&columnsDef, 0);
    EXPECT_EQ(driver.Text(*form, Cell(0, 3403)), "r0c2");
}

TEST_F(SectionTest, MultiLineGroupCollectsItsEditsAndScrollBar) {
    OpenGrid();
    auto* group = dynamic_cast<FrmMultiLineGroupType*>(FindFormItem(form->Internal(), 3300));
    ASSERT_NE(group, nullptr);
    std::vector<uint32_t> edits;
    for (win::ControlWindow* edit : group->Edits()) edits.push_back(edit->Id());
    EXPECT_EQ(edits, (std::vector<uint32_t>{3301, 3302}));
    ASSERT_NE(group->ScrollBar(), nullptr);
    EXPECT_EQ(group->ScrollBar()->Id(), 3303u);
    form->SetItemText(3301, "still an edit", -1);  // the edits stay ordinary edit items
    EXPECT_EQ(driver.Text(*form, 3301), "still an edit");
}

}  // namespace section_test
