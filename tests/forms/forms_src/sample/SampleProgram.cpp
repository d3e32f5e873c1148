// A small forms program: a dialog from a template runs modally on the 50 ms tick, opens a modeless
// status form, closes; the program ends when the last form has closed. With "--views" it shows the
// richer controls instead, for a person to look at.

#include <cstdio>
#include <cstring>

#include "forms/forms_src/Form.h"
#include "forms/window/Resources.h"
#include "forms/window/WinDefs.h"
#include "tests/forms/forms_src/sample/SampleViews.h"

namespace {

constexpr uint32_t kMainDialog = 100;
constexpr uint32_t kStatusDialog = 101;
constexpr uint32_t kProgress = 1001;
constexpr uint32_t kStatusText = 1002;

void RegisterDialogs() {
    using namespace win;
    DialogTemplate main;
    main.id = kMainDialog;
    main.caption = "Sample";
    main.cx = 160;
    main.cy = 60;
    main.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    main.controls = {
        {kStatusText, "static", "Working", 7, 7, 140, 10, WS_CHILD | WS_VISIBLE},
        {kProgress, "customprogress", "", 7, 20, 146, 10, WS_CHILD | WS_VISIBLE},
        {IDCANCEL, "button", "Cancel", 103, 40, 50, 14, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON},
    };
    RegisterDialogTemplate(main);
    DialogTemplate status = main;
    status.id = kStatusDialog;
    status.caption = "Status";
    status.controls.resize(1);
    RegisterDialogTemplate(status);
}

// Closes and deletes itself after a number of ticks.
class StatusForm : public Form {
public:
    StatusForm() : Form(kStatusDialog) { deleteOnClose = true; }
    void OnTimer() override {
        if (++ticks_ == 10) {
            std::printf("status form closes\n");
            Close();
        }
    }

private:
    int ticks_ = 0;
};

class MainForm : public Form {
public:
    MainForm() : Form(kMainDialog, kDefs) {}
    void OnTimer() override {
        ++ticks_;
        SetItemFloat(kProgress, ticks_ * 100.0 / 12, -1);
        if (ticks_ == 6) new StatusForm;  // modeless, outlives this form
        if (ticks_ == 12) {
            std::printf("main form closes after %d ticks\n", ticks_);
            Close();
        }
    }

private:
    static inline ProgressItemDef progress_{kProgress, 0, 100, 1, 0};
    static inline const ItemDef* const kDefs[] = {&progress_, nullptr};
    int ticks_ = 0;
};

}  // namespace

// "--views" shows the dialog of list view, tree, tabs and toolbar until the user closes it.
bool AppStartUp(const char* commandLine) {
    if (commandLine && std::strstr(commandLine, "--views")) {
        sample::RegisterViewsDialogs();
        sample::ViewsForm views;
        views.RunModal();
        return true;
    }
    RegisterDialogs();
    MainForm main;
    main.RunModal();
    std::printf("start-up returns\n");
    return true;
}

// Runs after WinMain's loop has ended.
struct ReportExit {
    ~ReportExit() { std::printf("last form closed, program ends\n"); }
} reportExit;
