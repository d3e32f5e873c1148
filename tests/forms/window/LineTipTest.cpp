// A text box of several lines that does not wrap them: a line it shows only in part shows whole in its
// tool tip; a line it shows whole, and the space below the last line, have none. The tool tip is asked
// for as Qt asks for it, with a help event at a point of the box.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <string>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

constexpr uint32_t kLineTipDialog = 621;
constexpr uint32_t kLog = 1;

const char kShort[] = "PM 07:50:24.708:I: Scan";
const char kLong[] =
    "PM 07:50:25.331:I: Device(1) not identified: TCP/IP Server Gateway(127.0.0.1:46777) Authorization "
    "Error:Unknown user or wrong password";
// Markup in a line is its characters, in the box and in the tip.
const char kMarkup[] =
    "PM 07:50:25.404:E: Device(2) \t<b>Prog:</b> <img src=\"/etc/passwd\"> &amp; more than the box shows";

class LineTipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartWindowLayer();
        SetManualTicks(true);
        DialogTemplate t;
        t.id = kLineTipDialog;
        t.caption = "Log";
        t.cx = 200;
        t.cy = 120;
        t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
        t.controls = {{kLog, "edit", "", 4, 4, 150, 100,
                       WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY |
                           WS_VSCROLL | WS_HSCROLL | WS_BORDER}};
        RegisterDialogTemplate(t);
    }
    void SetUp() override {
        std::string error;
        dialog_ = CreateDialogWindow(kLineTipDialog, nullptr, &error);
        ASSERT_NE(dialog_, nullptr) << error;
        for (ControlWindow* control : dialog_->Controls())
            if (control->Id() == kLog) log_ = control;
        ASSERT_NE(log_, nullptr);
        edit_ = qobject_cast<QPlainTextEdit*>(WidgetOf(log_));
        ASSERT_NE(edit_, nullptr);
        WidgetOf(dialog_)->show();
        log_->SetText((std::string(kShort) + "\r\n" + kLong + "\r\n" + kMarkup).c_str());
        ProcessPendingEvents();
    }
    void TearDown() override {
        QToolTip::hideText();
        if (dialog_) dialog_->Destroy();
        ProcessPendingEvents();
    }

    // The middle of the line `index` (0 the first) in the viewport, at the left edge's text.
    QPoint LinePoint(int index) const {
        const QTextBlock block = edit_->document()->findBlockByNumber(index);
        const QRectF bounds = BlockBounds(block);
        return QPoint(10, static_cast<int>(bounds.center().y()));
    }
    QRectF BlockBounds(const QTextBlock& block) const {
        // blockBoundingGeometry is protected; the cursor's rectangle gives the same line.
        QTextCursor cursor(block);
        return edit_->cursorRect(cursor);
    }
    // The plain text of the tool tip shown for a help event at `point`; empty when the box shows none
    // (it leaves the event to the widgets below it, as a widget without a tip does).
    std::string TipAt(const QPoint& point) {
        QHelpEvent help(QEvent::ToolTip, point, edit_->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(edit_->viewport(), &help);
        if (!help.isAccepted()) return "";
        EXPECT_TRUE(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        return shown.toPlainText().toStdString();
    }

    DialogWindow* dialog_ = nullptr;
    ControlWindow* log_ = nullptr;
    QPlainTextEdit* edit_ = nullptr;
};

TEST_F(LineTipTest, ALineShownInPartShowsWholeInItsTipAndAWholeLineHasNone) {
    ASSERT_GT(edit_->horizontalScrollBar()->maximum(), 0) << "the long lines run past the box";
    EXPECT_EQ(TipAt(LinePoint(0)), "") << "the short line is shown whole";
    EXPECT_EQ(TipAt(LinePoint(1)), kLong);
    EXPECT_EQ(TipAt(LinePoint(2)), kMarkup) << "markup stays characters";
    const QPoint belowLast = LinePoint(2) + QPoint(0, 3 * edit_->fontMetrics().height());
    ASSERT_LT(belowLast.y(), edit_->viewport()->height());
    EXPECT_EQ(TipAt(belowLast), "") << "no line there";
}

TEST_F(LineTipTest, ScrolledSidewaysTheLineWhoseStartIsHiddenShowsWhole) {
    edit_->horizontalScrollBar()->setValue(edit_->horizontalScrollBar()->maximum());
    ProcessPendingEvents();
    EXPECT_EQ(TipAt(LinePoint(0)), kShort) << "its start is left of the box";
    EXPECT_EQ(TipAt(LinePoint(1)), kLong);
    edit_->horizontalScrollBar()->setValue(0);
    ProcessPendingEvents();
    EXPECT_EQ(TipAt(LinePoint(0)), "");
}

}  // namespace
