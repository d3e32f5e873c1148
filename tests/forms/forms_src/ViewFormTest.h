#pragma once
// The fixture of the richer-control tests: the driver, a log, and one open form that is closed and
// checked out of the registry at the end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "forms/forms_src/FormRegistry.h"
#include "tests/forms/forms_src/ViewDialogs.h"
#include "tests/support/formsdriver/FormsDriver.h"

namespace viewdialogs {

class ViewFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testdialogs::RegisterTestDialogs();
        RegisterViewDialogs();
    }
    // Opens a form of class F (RecordingForm by default) with the log and `args`; commands do not close it.
    template <typename F = testdialogs::RecordingForm, typename... Args>
    F* Open(Args&&... args) {
        auto opened = std::make_unique<F>(log, std::forward<Args>(args)...);
        F* raw = opened.get();
        form = std::move(opened);
        EXPECT_TRUE(form->HasWindow());
        form->onAction = [](uint32_t) { return true; };
        return raw;
    }
    void TearDown() override {
        if (form) form->Close();
        form.reset();
        EXPECT_EQ(RegisteredFormCount(), 0);
    }

    formsdriver::FormsDriver driver;
    std::shared_ptr<std::vector<std::string>> log = testdialogs::NewLog();
    std::unique_ptr<testdialogs::RecordingForm> form;
};

}  // namespace viewdialogs
