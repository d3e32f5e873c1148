// The window layer on the offscreen platform: templates in dialog units, the tick, queued user messages,
// custom window classes and destruction from inside a callback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QTest>
#include <QWidget>
#include <thread>
#include <vector>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

constexpr uint32_t kDialog = 600;
constexpr uint32_t kCustomDialog = 601;

// Stores what a dialog reports so that a test can compare it once the events have run. The dialog
// holds a plain pointer to the sink, so each test declares the sink before the dialog and keeps it
// alive until the dialog is destroyed.
class RecordingSink : public DialogSink {
public:
    void OnDialogSize(int32_t w, int32_t h) override { sizes.emplace_back(w, h); }
    void OnDialogTimer() override {
        ++ticks;
        // Clearing the pointer in the same statement makes this fire once. Destroy runs while the
        // dialog is still inside its own timer callback, which is the situation the
        // self-destruction test needs.
        if (destroyOnTick) destroyOnTick->Destroy(), destroyOnTick = nullptr;
    }
    void OnDialogUserMessage(uint32_t w, int32_t l) override {
        messages.emplace_back(w, l);
        // Holds the thread of the latest delivery, so a test can tell the posting thread from the
        // delivering one.
        thread = std::this_thread::get_id();
    }
    void OnDialogEnter(ControlWindow*) override { ++enters; }
    void OnDialogCancel() override { ++cancels; }
    void OnDialogDestroyed() override { destroyed = true; }

    std::vector<std::pair<int, int>> sizes;
    std::vector<std::pair<uint32_t, int32_t>> messages;
    std::thread::id thread;
    int ticks = 0, enters = 0, cancels = 0;
    bool destroyed = false;
    DialogWindow* destroyOnTick = nullptr;
};

// A window procedure that logs message numbers into a vector owned by the test. Because the log
// lives outside the object, it can still be read after the control and its procedure are gone.
class CustomRecorder : public CustomWindowProc {
public:
    explicit CustomRecorder(std::vector<uint32_t>* log) : log_(log) {}
    intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        log_->push_back(msg);
        if (msg == WM_SETTEXT) text_ = reinterpret_cast<const char*>(lParam);
        if (msg == WM_GETTEXT) {
            // wParam is the buffer size, so a longer text is cut and still terminated. The return
            // value is the full text length, not the number of characters copied.
            std::snprintf(reinterpret_cast<char*>(lParam), wParam, "%s", text_.c_str());
            return static_cast<intptr_t>(text_.size());
        }
        if (msg == WM_KEYDOWN) keys.push_back(static_cast<uint32_t>(wParam));
        // This answer makes the dialog leave Tab to the control. With the plain 0 below, Tab would
        // be open to use as focus navigation.
        if (msg == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
        return 0;
    }
    // Static because the layer creates the recorder through a factory and the test has no typed
    // pointer to it. It is shared by all instances, so a test must clear it first.
    static inline std::vector<uint32_t> keys;

private:
    std::vector<uint32_t>* log_;
    std::string text_;
};

std::vector<uint32_t> g_customLog;

class WindowLayerTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the templates and the custom class registered here serve
    // every test. Manual ticks keep the timer counts exact, as time moves only through
    // AdvanceTicks.
    static void SetUpTestSuite() {
        StartWindowLayer();
        SetManualTicks(true);
        DialogTemplate t;
        t.id = kDialog;
        t.caption = "Units";
        t.cx = 120;
        t.cy = 60;
        t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        t.fontFace = "DejaVu Sans";
        t.fontPoints = 9;
        // Each entry gives id, class, text, x, y, width, height and style, with the position and
        // size in dialog units.
        t.controls = {{1001, "edit", "", 8, 16, 100, 12, WS_CHILD | WS_VISIBLE},
                      {1002, "button", "Hidden", 8, 40, 50, 14, WS_CHILD}};
        RegisterDialogTemplate(t);
        // The copy takes over caption, size, style and font, so only the id and the controls
        // differ.
        DialogTemplate c = t;
        c.id = kCustomDialog;
        c.controls = {{1101, "edit", "", 4, 4, 40, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
                      {1102, "testcustom", "", 4, 20, 40, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
                      {1103, "edit", "", 4, 36, 40, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP}};
        RegisterDialogTemplate(c);
        // The factory is called for a control whose template names this class, so registration has
        // to come before the custom dialog is created.
        RegisterCustomWindowClass("testcustom",
                                  [](ControlWindow*) { return new CustomRecorder(&g_customLog); });
    }
};

// Base units as the native dialog system defines them: the average width of the 52 letters and the
// character height of the template font.
void ExpectedBaseUnits(int* baseX, int* baseY) {
    QFont font("DejaVu Sans");
    font.setPointSize(9);
    QFontMetrics metrics(font);
    // The sum of the advances is divided as a double and rounded to the nearest integer below. An
    // average of 6.6, for example, gives a base of 7, where truncation would give 6.
    double average = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    *baseX = static_cast<int>(average + 0.5);
    *baseY = metrics.height();
}

TEST_F(WindowLayerTest, DialogRendersAtItsSizeInDialogUnits) {
    std::string error;
    DialogWindow* dialog = CreateDialogWindow(kDialog, nullptr, &error);
    ASSERT_NE(dialog, nullptr) << error;
    int baseX = 0, baseY = 0;
    ExpectedBaseUnits(&baseX, &baseY);
    ProcessPendingEvents();

    QImage shot = WidgetOf(dialog)->grab().toImage();
    QDir().mkpath("screenshots");
    EXPECT_TRUE(shot.save("screenshots/dialog-units.png", "PNG"));
    // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY; adding half
    // the divisor rounds to nearest. With a 7 by 15 base, the width is 842 / 4 = 210 and the
    // height is 904 / 8 = 113.
    EXPECT_EQ(shot.width(), (120 * baseX + 2) / 4);
    EXPECT_EQ(shot.height(), (60 * baseY + 4) / 8);

    ControlWindow* edit = dialog->Controls().at(0);
    // Right and bottom are the rounded origin plus the separately rounded size. With a 7 by 15
    // base, x gives 14 + 175 = 189 and y gives 30 + 23 = 53.
    EXPECT_EQ(edit->GetRect(),
              (Rect{(8 * baseX + 2) / 4, (16 * baseY + 4) / 8, (8 * baseX + 2) / 4 + (100 * baseX + 2) / 4,
                    (16 * baseY + 4) / 8 + (12 * baseY + 4) / 8}));
    EXPECT_TRUE(edit->IsVisible());
    EXPECT_FALSE(dialog->Controls().at(1)->IsVisible());  // no WS_VISIBLE in its template
    EXPECT_EQ(dialog->Caption(), "Units");
    dialog->Destroy();
}

TEST_F(WindowLayerTest, MissingTemplateIsAnError) {
    std::string error;
    EXPECT_EQ(CreateDialogWindow(4711, nullptr, &error), nullptr);
    EXPECT_NE(error.find("4711"), std::string::npos);
}

TEST_F(WindowLayerTest, TicksAreManualAndOnlyForStartedTimers) {
    RecordingSink withTimer, withoutTimer;
    DialogWindow* a = CreateDialogWindow(kDialog, nullptr, nullptr);
    DialogWindow* b = CreateDialogWindow(kDialog, nullptr, nullptr);
    a->SetSink(&withTimer);
    b->SetSink(&withoutTimer);
    // Both dialogs have a sink but only this one starts its timer, so a tick that reached every
    // dialog would show up in the other count.
    a->StartTimer();
    AdvanceTicks(3);
    EXPECT_EQ(withTimer.ticks, 3);
    EXPECT_EQ(withoutTimer.ticks, 0);
    a->Destroy();
    b->Destroy();
}

TEST_F(WindowLayerTest, UserMessagesAreQueuedAndDeliveredOnTheGuiThread) {
    RecordingSink sink;
    DialogWindow* dialog = CreateDialogWindow(kDialog, nullptr, nullptr);
    dialog->SetSink(&sink);
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) dialog->PostUserMessage(static_cast<uint32_t>(i), -i);
    });
    // The worker borrows the dialog by reference, so it must finish before the dialog is
    // destroyed. Joining first also proves that all 100 posts were made while the sink was still
    // empty.
    worker.join();
    EXPECT_TRUE(sink.messages.empty());  // nothing runs until the GUI thread handles events
    ProcessPendingEvents();
    ASSERT_EQ(sink.messages.size(), 100u);
    // The last message posted is the last delivered, with the negative parameter intact.
    EXPECT_EQ(sink.messages[99], (std::pair<uint32_t, int32_t>(99, -99)));
    EXPECT_EQ(sink.thread, std::this_thread::get_id());
    dialog->Destroy();
    ProcessPendingEvents();  // a message posted to a destroyed window is dropped
}

TEST_F(WindowLayerTest, WindowDestroyedInItsOwnCallbackGoesAfterTheCallback) {
    RecordingSink sink;
    DialogWindow* dialog = CreateDialogWindow(kDialog, nullptr, nullptr);
    dialog->SetSink(&sink);
    dialog->StartTimer();
    sink.destroyOnTick = dialog;
    AdvanceTicks(2);  // the first tick destroys it; the second finds it gone
    EXPECT_EQ(sink.ticks, 1);
    EXPECT_FALSE(sink.destroyed);  // the sink was detached before the window went
}

TEST_F(WindowLayerTest, CustomClassGetsMessagesAndKeepsTabWhenItAsks) {
    // Log and keys outlive a single control, so leftovers of an earlier run would break the index
    // checks below.
    g_customLog.clear();
    CustomRecorder::keys.clear();
    DialogWindow* dialog = CreateDialogWindow(kCustomDialog, nullptr, nullptr);
    ControlWindow* custom = dialog->Controls().at(1);
    ASSERT_NE(custom->CustomProc(), nullptr);
    // Guards the two index reads that follow. Further messages may come after these two, so only
    // the start of the log is fixed.
    ASSERT_GE(g_customLog.size(), 2u);
    EXPECT_EQ(g_customLog[0], WM_CREATE);
    EXPECT_EQ(g_customLog[1], WM_SIZE);

    custom->SetText("hello");
    EXPECT_EQ(custom->GetText(), "hello");

    // Qt gives keyboard focus only inside the active window, so without this the HasFocus
    // assertion below could fail before Tab is even tried.
    QApplication::setActiveWindow(WidgetOf(dialog));
    custom->SetFocus();
    ProcessPendingEvents();
    ASSERT_TRUE(custom->HasFocus());
    // The key goes straight to the custom control. Tab stops lie before and after it in the
    // template, so a Tab used for navigation would have somewhere to go.
    QTest::keyClick(WidgetOf(custom), Qt::Key_Tab);
    ProcessPendingEvents();
    EXPECT_TRUE(custom->HasFocus());  // the control wants all keys: Tab does not move the focus
    EXPECT_EQ(CustomRecorder::keys, std::vector<uint32_t>{VK_TAB});
    dialog->Destroy();
    // No events are processed in between, so outside a callback Destroy sends WM_DESTROY before it
    // returns.
    EXPECT_EQ(g_customLog.back(), WM_DESTROY);
}

}  // namespace
