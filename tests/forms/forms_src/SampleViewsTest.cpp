// The sample dialog of the richer controls opens with its rows, tree and tabs, and leaves a
// screenshot for people to look at.

#include <gtest/gtest.h>

#include "forms/forms_src/FormRegistry.h"
#include "tests/forms/forms_src/sample/SampleViews.h"
#include "tests/support/formsdriver/FormsDriver.h"

namespace {

TEST(SampleViewsTest, DialogShowsItsControlsAndSavesAScreenshot) {
    formsdriver::FormsDriver driver;
    sample::RegisterViewsDialogs();
    {
        sample::ViewsForm form;
        ASSERT_TRUE(form.HasWindow());
        EXPECT_EQ(driver.Rows(form, 1101).size(), 3u);
        EXPECT_EQ(driver.Rows(form, 1101)[0], "1\tBoiler controller\tV3.14");
        EXPECT_EQ(driver.TreeLines(form, 1102).back(), "  Controller 2");
        EXPECT_EQ(driver.Tabs(form, 1103), (std::vector<std::string>{"Devices", "Notes"}));
        EXPECT_EQ(driver.Text(form, 1111), "1,3,5-12");
        EXPECT_EQ(driver.ToolButtons(form, 1100).size(), 3u);
        QImage shot = driver.Screenshot(form, "screenshots/sample-controls.png");
        ASSERT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 300);
        form.Close();
    }
    EXPECT_EQ(RegisteredFormCount(), 0);
}

}  // namespace
