// Tabs with page dialogs, a frame hosting a dialog, and a toolbar, through the driver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QTabBar>

#include "forms/forms_src/ContainerWrappers.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/ViewControls.h"
#include "tests/forms/forms_src/ViewFormTest.h"

namespace tab_frame_tool_bar_test {

using namespace testdialogs;
using namespace viewdialogs;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

const uint32_t kPages[] = {kPageA, kPageB, 0};
TabItemDef tabDef(3020, "First\tSecond\tThird", kPages, kAnchorMoveRight);
FrameItemDef frameDef(3040, kFramed, kAnchorStretchWidth | kAnchorStretchHeight);
AnyItemDef framedEdit(3121, kAnchorStretchWidth);
AnyItemDef framedButton(3122, kAnchorMoveRight);

const ToolButton kMainSet[] = {
    {1, 0, 501, 0}, {1, 1, 0xFFFFFFFF, 1}, {2, 2, 601, 2}, {3, 3, 701, 3}, {3, 3, 702, 4}, {0, 0, 0, 0},
};
const ToolButton kOtherSet[] = {{1, 1, 900, 0}, {0, 0, 0, 0}};
const ToolButton* const kSets[] = {kMainSet, kOtherSet, nullptr};
ToolBarItemDef barDef(3030, 810, 4, kSets, "Open\0Save\0Bold\0Left\0Right\0", 0);
const ItemDef* const kDefs[] = {&tabDef, &frameDef, &framedEdit, &framedButton, &barDef, nullptr};

class TabFrameToolBarTest : public ViewFormTest {
protected:
    void SetUp() override { Open(kTabs, kDefs); }
    QRect Geometry(uint32_t id) {
        QWidget* w = driver.Widget(*form, id);
        return w ? QRect(w->mapTo(driver.DialogWidget(*form), QPoint(0, 0)), w->size()) : QRect();
    }
    QWidget* PageOf(uint32_t controlId) { return driver.Widget(*form, controlId)->parentWidget(); }
    std::vector<uint32_t> Commands() {
        std::vector<uint32_t> out;
        for (QAction* a : driver.ToolButtons(*form, 3030)) out.push_back(a->data().toUInt());
        return out;
    }
};

TEST_F(TabFrameToolBarTest, TabsShowOnePageAtATimeAndReportTheTab) {
    EXPECT_EQ(driver.Tabs(*form, 3020), (Strings{"First", "Second", "Third"}));
    QWidget* tabRow = driver.Widget(*form, 3020)->findChild<QTabBar*>();
    ASSERT_NE(tabRow, nullptr);
    EXPECT_GT(tabRow->height(), 10);  // the tabs show above the page, not under it
    EXPECT_LE(tabRow->mapTo(driver.DialogWidget(*form), QPoint(0, tabRow->height())).y(), PageOf(3101)->y());
    EXPECT_TRUE(PageOf(3101)->isVisible());
    EXPECT_FALSE(PageOf(3111)->isVisible());  // visible in its template, yet only the first page shows
    EXPECT_EQ(driver.Text(*form, 3111), "Second page");  // page controls are found by id

    driver.Type(*form, 3101, "abc");
    driver.ClickTab(*form, 3020, 1);  // the page's edit commits before the tab is reported
    EXPECT_THAT(*log, ElementsAre("ItemChange 3101 'abc' 3", "ItemSelect 3020 1 1"));
    EXPECT_FALSE(PageOf(3101)->isVisible());
    EXPECT_TRUE(PageOf(3111)->isVisible());

    log->clear();
    form->SelectItem(3020, 2);  // a tab without a page: the current page goes
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3020 2 1"));
    EXPECT_FALSE(PageOf(3111)->isVisible());
    form->SelectItem(3020, 2);  // already current: nothing
    form->SelectItem(3020, 7);  // no such tab: nothing
    EXPECT_EQ(log->size(), 1u);
    form->SelectItem(3020, 0);
    EXPECT_TRUE(PageOf(3101)->isVisible());
    EXPECT_EQ(driver.CurrentTab(*form, 3020), 0);

    log->clear();
    driver.Click(*form, 3102);  // a page's button acts on the form
    EXPECT_THAT(*log, ElementsAre("Action 3102"));
}

TEST_F(TabFrameToolBarTest, TabTextsAndClearing) {
    struct Step {
        const char* text;
        int32_t index;
        Strings tabs;
    };
    const Step steps[] = {
        {"Fourth", -2, {"First", "Second", "Third", "Fourth"}},
        {"Last", -1, {"First", "Second", "Third", "Last"}},
        {"One", 0, {"One", "Second", "Third", "Last"}},
        {"Fifth", 4, {"One", "Second", "Third", "Last", "Fifth"}},
        {"Nowhere", 9, {"One", "Second", "Third", "Last", "Fifth"}},
        {"Nowhere", -5, {"One", "Second", "Third", "Last", "Fifth"}},
    };
    for (const Step& step : steps) {
        form->SetItemText(3020, step.text, step.index);
        EXPECT_EQ(driver.Tabs(*form, 3020), step.tabs) << step.text;
    }
    form->ClearItem(3020, 3);  // not the current tab: no report
    form->ClearItem(3020, 0);  // the current one reports its end
    form->ClearItem(3020, 9);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3020 0 0"));
    log->clear();
    form->ClearItem(3020, -1);
    EXPECT_EQ(log->size(), 1u);
    EXPECT_TRUE(driver.Tabs(*form, 3020).empty());
}

TEST_F(TabFrameToolBarTest, DeletingTheCurrentTabLeavesNoTabCurrentAndItsPageHidden) {
    win::TabWindow* tabs = FindChildItemWindow(form->Internal(), 3020)->Tabs();
    driver.ClickTab(*form, 3020, 1);
    ASSERT_TRUE(PageOf(3111)->isVisible());
    log->clear();
    form->ClearItem(3020, 1);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3020 1 0")) << "no neighbour is chosen unasked";
    EXPECT_EQ(tabs->CurrentTab(), -1);
    EXPECT_FALSE(PageOf(3111)->isVisible());
    EXPECT_FALSE(PageOf(3101)->isVisible());

    // The tab the bar still marks becomes current when the user clicks it.
    log->clear();
    driver.ClickTab(*form, 3020, driver.CurrentTab(*form, 3020));
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3020 1 1"));
    EXPECT_EQ(tabs->CurrentTab(), 1);
    form->SelectItem(3020, 0);
    EXPECT_TRUE(PageOf(3101)->isVisible());
    EXPECT_EQ(tabs->CurrentTab(), 0);
}

TEST_F(TabFrameToolBarTest, PagesAndFrameDialogsFollowTheirControlsNotTheFormFlags) {
    QRect tab = Geometry(3020);
    QRect page = PageOf(3101)->geometry();
    QRect framed = PageOf(3121)->geometry();
    EXPECT_EQ(framed, Geometry(3040));  // placed exactly over the frame
    EXPECT_TRUE(tab.contains(page));
    int editWidth = form->GetItemWidth(3121);
    int buttonX = form->GetItemX(3122, 0);

    QWidget* dialog = driver.DialogWidget(*form);
    QSize opened = dialog->size();
    driver.ResizeDialog(*form, opened.width() + 40, opened.height() + 30);
    EXPECT_THAT(*log, ElementsAre("OnSize"));
    // The tab moves right, and its page with it, keeping its size.
    EXPECT_EQ(Geometry(3020), tab.translated(40, 0));
    EXPECT_EQ(PageOf(3101)->geometry(), page.translated(40, 0));
    // The frame stretches; its dialog covers it, and the dialog's own controls follow their anchors.
    EXPECT_EQ(PageOf(3121)->geometry(), Geometry(3040));
    EXPECT_EQ(PageOf(3121)->width(), framed.width() + 40);
    EXPECT_EQ(form->GetItemWidth(3121), editWidth + 40);
    EXPECT_EQ(form->GetItemX(3122, 0), buttonX + 40);

    // The pages and the frame's dialog did not change the form's own minimum size.
    driver.ResizeDialog(*form, opened.width() - 60, opened.height() - 60);
    EXPECT_EQ(dialog->size(), opened);
}

TEST_F(TabFrameToolBarTest, ToolBarButtonsReachTheForm) {
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{3030, 3031, 3032, 3033, 3034}));
    EXPECT_EQ(driver.ToolButtons(*form, 3030)[2]->text().toStdString(), "Bold");
    // Images cut from the strip: pure green turns into the button face.
    QImage first = driver.ToolButtons(*form, 3030)[0]->icon().pixmap(16, 16).toImage();
    QImage third = driver.ToolButtons(*form, 3030)[2]->icon().pixmap(16, 16).toImage();
    EXPECT_NE(first.pixel(8, 8) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(third.pixelColor(8, 8), QColor(Qt::blue));
    driver.ClickToolButton(*form, 3030, 0);
    driver.ClickToolButton(*form, 3030, 1);  // value 0xFFFFFFFF: the toolbar's own id
    EXPECT_THAT(*log, ElementsAre("Action 501", "Action 3030"));

    log->clear();
    driver.ClickToolButton(*form, 3030, 2);
    driver.ClickToolButton(*form, 3030, 2);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3030 601 1", "ItemSelect 3030 601 0"));

    log->clear();
    driver.ClickToolButton(*form, 3030, 3);
    driver.ClickToolButton(*form, 3030, 3);  // clicked twice: deselected, then selected again
    driver.ClickToolButton(*form, 3030, 4);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3030 701 1", "ItemSelect 3030 701 0", "ItemSelect 3030 701 1",
                                  "ItemSelect 3030 701 0", "ItemSelect 3030 702 1"));
    EXPECT_TRUE(driver.ToolButtons(*form, 3030)[4]->isChecked());
    EXPECT_FALSE(driver.ToolButtons(*form, 3030)[3]->isChecked());

    log->clear();
    form->SetItemInt(3030, 1, 2);   // check button by the form: reported
    form->SetItemInt(3030, 1, 2);   // no change: nothing
    form->SetItemInt(3030, 1, 3);   // another option
    form->SetItemInt(3030, 1, 40);  // no such button
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3030 601 1", "ItemSelect 3030 702 0", "ItemSelect 3030 701 1"));
    EXPECT_TRUE(driver.ToolButtons(*form, 3030)[3]->isChecked());
    EXPECT_FALSE(driver.ToolButtons(*form, 3030)[4]->isChecked()) << "one option of the group shows pressed";
    EXPECT_TRUE(driver.ToolButtons(*form, 3030)[2]->isChecked()) << "a check button is no option";

    form->EnableItem(3030, false, 0);
    EXPECT_FALSE(driver.ToolButtons(*form, 3030)[0]->isEnabled());
}

TEST_F(TabFrameToolBarTest, ToolBarSetsAndFiltersStayInsideTheirRecords) {
    form->SetItemText(3030, "\1\0\1", 3);
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{3030, 3031}));
    EXPECT_EQ(driver.ToolButtons(*form, 3030)[1]->text().toStdString(), "Bold");

    const char everything[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    form->SetItemText(3030, everything, 64);  // n beyond the set: only its five records
    EXPECT_EQ(Commands().size(), 5u);

    driver.ClickToolButton(*form, 3030, 3);
    log->clear();
    form->SelectItem(3030, 1);  // the selected option reports by its position
    form->SelectItem(3030, 5);  // no such set: nothing
    EXPECT_THAT(*log, ElementsAre("ItemSelect 3030 3 0"));
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{3030}));
    log->clear();
    driver.ClickToolButton(*form, 3030, 0);
    EXPECT_THAT(*log, ElementsAre("Action 900"));
}

}  // namespace tab_frame_tool_bar_test
