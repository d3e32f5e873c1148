// Dialog windows made from templates, their 50 ms tick and their queued user messages.

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/ShownText.h"
#include "forms/window/WinDefs.h"

namespace win {
namespace {

// Builds Qt windows from dialog templates and turns what happens in them into calls on a
// DialogSink. CreateDialogWindow makes the widget with its menu, controls, accelerators and scroll
// bars; Qt events, the timer and posted messages then reach the sink, each call inside a
// DispatchScope. The scopes count up the depth held here, and Destroy reads it: above zero, the
// deletion is queued, so a sink can destroy its dialog from within a call. The free functions
// after the class start the application object, run the event loop, drive ticks by hand and
// translate key codes.
int g_dispatchDepth = 0;
// While set, StartTimer makes no QTimer and ticks come from AdvanceTicks.
bool g_manualTicks = false;

// event() compares against this type before it casts to UserMessageEvent, so no other event class
// may be sent to a dialog under the same number.
const QEvent::Type kUserMessageEvent = static_cast<QEvent::Type>(QEvent::User + 1);

class UserMessageEvent : public QEvent {
public:
    UserMessageEvent(uint32_t w, int32_t l) : QEvent(kUserMessageEvent), wParam(w), lParam(l) {}
    uint32_t wParam;
    int32_t lParam;
};

class QtDialog;
// The dialogs that exist now, in order of creation. The vector is on the heap and is not deleted,
// so a dialog destroyed late in the program's exit can still take itself off the list.
std::vector<QtDialog*>& LiveDialogs() {
    static auto* dialogs = new std::vector<QtDialog*>;
    return *dialogs;
}

// One dialog, either embedded in its parent (WS_CHILD) or a window of its own. The dialog owns its
// control objects, while sink_, parent_ and children_ are plain links: the destructor cuts the
// family links in both directions. A window with an owner is no Qt child of it, so deleting the
// owner leaves that window alive with a null parent_.
class QtDialog : public QWidget, public DialogWindow {
public:
    // The order matters: the font must be set before any dialog unit is converted, and the menu
    // must exist before Client() is used as the parent of the controls. No sink is set yet, so
    // nothing done here is reported.
    QtDialog(const DialogTemplate& t, QtDialog* parent)
        : QWidget(t.style & WS_CHILD && parent ? parent->Client() : nullptr,
                  t.style & WS_CHILD ? Qt::Widget : Qt::Window),
          template_(t),
          parent_(parent) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFont(TemplateFont(t));
        setWindowTitle(QString::fromLocal8Bit(t.caption.c_str()));
        // The conversion measures the font set above. With a base width of 6, 200 units become
        // (200 * 6 + 2) / 4 = 300 pixels.
        int32_t w = UnitsToPixelsX(t.cx), h = UnitsToPixelsY(t.cy);
        // A dialog with a menu holds the bar above a client widget; the controls live in the client.
        if (!t.menu.empty()) MakeMenu(t.menu);
        // The template's size is that of the client area, so the menu's height comes on top of it.
        resize(w, h + MenuHeight());
        // Qt holds back the resize event of a hidden widget until it is shown, so the bar and the
        // client are placed by hand; otherwise the controls would be made in a client of the wrong
        // size.
        PlaceMenu();
        // Remembered as the size already known, so that the first resize event is not reported to
        // the sink when the client still has the template's size.
        clientWidth_ = w;
        clientHeight_ = h;
        // Template positions count from the parent. An embedded dialog is placed in its parent's
        // coordinates by Qt itself; an owned window needs its owner's corner added to get a screen
        // position.
        QPoint at(UnitsToPixelsX(t.x), UnitsToPixelsY(t.y));
        if (!IsEmbedded() && parent) at += parent->geometry().topLeft();
        move(at);
        // Template order is kept in controls_, and other methods rely on it: ControlAt takes later
        // controls as lying above, and DefaultButton takes the first match.
        for (const ControlTemplate& c : t.controls) controls_.push_back(CreateControlWindow(Client(), c));
        // Embedded dialogs get no shortcuts of their own. They share the outer window, and a
        // second shortcut for the same keys there would be ambiguous, in which case Qt does not
        // emit activated.
        if (!IsEmbedded())
            for (const Accelerator& a : FirstAcceleratorTable()) MakeAccelerator(a);
        // Made after the controls, the bars lie above them in the client. They are not in
        // controls_, so lookups of controls do not find them.
        if (t.style & WS_VSCROLL) vBar_ = MakeDialogBar(true);
        if (t.style & WS_HSCROLL) hBar_ = MakeDialogBar(false);
        PlaceDialogBars();
        if (t.style & WS_DISABLED) setEnabled(false);
        if (!IsEmbedded() && parent) {
            // An owned window stays above its owner without being its Qt child (disabling the owner
            // for a modal run must not disable the owned window too).
            QWidget* ownerTop = parent->window();
            // winId() makes Qt create the native window; until then windowHandle() is null and no
            // transient parent can be set.
            ownerTop->winId();
            winId();
            if (windowHandle() && ownerTop->windowHandle())
                windowHandle()->setTransientParent(ownerTop->windowHandle());
        }
        LiveDialogs().push_back(this);
        if (parent) parent->children_.push_back(this);
        KeepOnOwnersScreen();
    }

    // Takes the dialog out of every list before the sink hears of it, so code run by the sink no
    // longer finds it among the live dialogs or its parent's children. The control objects still
    // exist during that call and go last.
    ~QtDialog() override {
        // The override cursor belongs to the whole application and would stay on after the dialog
        // if a capture were left open.
        EndMouseCapture();
        auto& live = LiveDialogs();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        if (parent_) {
            auto& siblings = parent_->children_;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        }
        // Embedded children are Qt children and are deleted later, by the QWidget base destructor,
        // when children_ is already gone. With parent_ cleared they do not reach back into it.
        for (QtDialog* child : children_) child->parent_ = nullptr;
        if (sink_) {
            DispatchScope scope;
            // The member is cleared before the call, so anything the sink sets off in this dialog
            // finds no sink and is not reported.
            DialogSink* sink = sink_;
            sink_ = nullptr;
            sink->OnDialogDestroyed();
        }
        for (ControlWindow* control : controls_) DeleteControlWindow(control);
    }

    uint32_t Id() const override { return template_.id; }
    const DialogTemplate& Template() const override { return template_; }
    void SetSink(DialogSink* sink) override { sink_ = sink; }
    DialogSink* Sink() const override { return sink_; }
    bool IsEmbedded() const override { return (template_.style & WS_CHILD) != 0; }
    DialogWindow* Parent() const override { return parent_; }
    const std::vector<ControlWindow*>& Controls() const override { return controls_; }
    // Direct children only, in order of creation; owned windows are in children_ too and are left
    // out.
    std::vector<DialogWindow*> EmbeddedDialogs() const override {
        std::vector<DialogWindow*> out;
        for (QtDialog* child : children_)
            if (child->IsEmbedded()) out.push_back(child);
        return out;
    }
    ControlWindow* FocusedControl() const override {
        QWidget* focus = QApplication::focusWidget();
        // Focus may sit on an inner widget, such as the edit field inside a larger control, so a
        // control also counts when it is an ancestor of the focus widget. The result is null when
        // focus is outside this dialog's own controls.
        for (ControlWindow* c : controls_) {
            QWidget* w = WidgetOf(c);
            if (w && (w == focus || (focus && w->isAncestorOf(focus)))) return c;
        }
        return nullptr;
    }
    // The first button of the default type wins. Failing that, the first control with the id IDOK
    // is taken whatever its class, and with neither the result is null.
    ControlWindow* DefaultButton() const override {
        ControlWindow* idOk = nullptr;
        for (ControlWindow* c : controls_) {
            bool button = QString::fromStdString(c->ClassName()).compare("button", Qt::CaseInsensitive) == 0;
            // The button type is a number held in the low style bits and not a flag, so it is
            // masked out and compared as a whole.
            if (button && (c->Style() & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
            if (c->Id() == IDOK && !idOk) idOk = c;
        }
        return idOk;
    }

    void SetCaption(const char* text) override { setWindowTitle(ShownLine(text)); }
    std::string Caption() const override { return windowTitle().toLocal8Bit().toStdString(); }
    // The window rectangle: with its frame for a top-level window, as the native window rectangle is.
    Rect GetScreenRect() const override {
        if (!IsEmbedded()) {
            QRect f = frameGeometry();
            // Right and bottom are exclusive. QRect::right() is one less than left plus width, so
            // they are computed: left 100 and width 300 give 400, where right() would give 399.
            return {f.left(), f.top(), f.left() + f.width(), f.top() + f.height()};
        }
        QPoint p = mapToGlobal(QPoint(0, 0));
        return {p.x(), p.y(), p.x() + width(), p.y() + height()};
    }
    Rect GetRectInParent() const override {
        // A window of its own has no place inside a parent, so it gets the default Rect.
        if (!IsEmbedded()) return {};
        QRect g = geometry();
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    void SetRectInParent(const Rect& r) override {
        setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
    }
    // Either pointer may be null. A menu bar is outside this size, but the dialog's scroll bars
    // lie on the client and are not subtracted.
    void GetClientSize(int32_t* w, int32_t* h) const override {
        if (w) *w = Client()->width();
        if (h) *h = Client()->height();
    }
    // Window sizes include the frame; Qt sizes a widget by its client area.
    void SetWindowSize(int32_t w, int32_t h) override {
        // With a frame 2 pixels wider than the client, a window width of 400 resizes the widget to
        // 398. A size smaller than the frame ends at 0.
        resize(std::max(0, w - FrameExtraWidth()), std::max(0, h - FrameExtraHeight()));
    }
    void SetMinimumSize(int32_t w, int32_t h) override {
        if (!IsEmbedded())
            setMinimumSize(std::max(0, w - FrameExtraWidth()), std::max(0, h - FrameExtraHeight()));
    }
    // The space the frame adds, zero for an embedded dialog. Until the platform has framed the
    // window, both rectangles are equal and the result is zero as well.
    int32_t FrameExtraWidth() const { return IsEmbedded() ? 0 : frameGeometry().width() - width(); }
    int32_t FrameExtraHeight() const { return IsEmbedded() ? 0 : frameGeometry().height() - height(); }
    void Move(int32_t x, int32_t y) override {
        move(x, y);
        KeepOnOwnersScreen();
    }
    // A window of its own opens on the screen its owner is on, and wholly on it where it fits: placed
    // by its owner's corner alone, it may reach past the screen's edge.
    void KeepOnOwnersScreen() {
        // Embedded dialogs are placed in their parent's coordinates, which must not be compared
        // with a screen's.
        if (IsEmbedded()) return;
        QScreen* screen = parent_ ? parent_->window()->screen() : QWidget::screen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        const QSize size = frameGeometry().size();
        // The upper limit is applied first and the lower one last, so a window too large for the
        // screen keeps its left edge in view. On an area from 0 to 1919, a window 400 wide at 1700
        // moves to 1520; one 2000 wide would get -80 and is put at 0. The next line does the same
        // for the height.
        const int x = std::max(area.left(), std::min(pos().x(), area.right() + 1 - size.width()));
        const int y = std::max(area.top(), std::min(pos().y(), area.bottom() + 1 - size.height()));
        if (x != pos().x() || y != pos().y()) move(x, y);
    }
    void Show(bool show) override { setVisible(show); }
    // Tells whether the dialog itself was shown, not whether it can be seen: an embedded dialog
    // that was shown counts as visible while its parent is hidden.
    bool IsVisible() const override { return !isHidden(); }
    void Minimize() override {
        if (!IsEmbedded()) setWindowState(windowState() | Qt::WindowMinimized);
    }
    bool IsMinimized() const override { return windowState() & Qt::WindowMinimized; }
    void RestoreAndRaise() override {
        // Only the minimized bit is cleared, so a window that was maximized before comes back
        // maximized.
        if (IsMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
        if (QGuiApplication::platformName() != "offscreen") raise();
        activateWindow();
    }
    void Enable(bool enable) override { setEnabled(enable); }
    bool IsEnabled() const override { return isEnabled(); }
    // The second argument is ignored. When the image can't be loaded, the present icon stays.
    bool SetIcon(uint32_t iconId, bool) override {
        QImage image = LoadImageResource(ImageKind::kIcon, iconId);
        if (image.isNull()) return false;
        setWindowIcon(QIcon(QPixmap::fromImage(image)));
        return true;
    }
    bool HasMenu() const override { return menuBar_ != nullptr; }
    // Works for command entries only: separators and popups are not in menuActions_, so they give
    // false.
    bool RemoveMenuItem(uint32_t command) override {
        auto it = menuActions_.find(command);
        if (it == menuActions_.end()) return false;
        delete it->second;  // leaves every menu that shows it
        // The entry must go along with the action, or MenuAction would hand out a dangling
        // pointer.
        menuActions_.erase(it);
        return true;
    }
    void EnableMenuItem(uint32_t command, bool enable) override {
        if (QAction* action = MenuAction(command)) action->setEnabled(enable);
    }
    void CheckMenuItem(uint32_t command, bool check) override {
        if (QAction* action = MenuAction(command)) {
            // Qt ignores setChecked on an action that is not checkable, so this must come first.
            // setChecked does not emit triggered, so the sink gets no command from it.
            action->setCheckable(true);
            action->setChecked(check);
        }
    }
    void SetMenuItemText(uint32_t command, const char* text) override {
        if (QAction* action = MenuAction(command)) action->setText(ShownLine(text));
    }
    // Takes the focus from the current widget and gives it back, so that its focus-out and
    // focus-in handling runs again. Nothing happens when the focus is in another window.
    void CycleFocus() override {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window()) return;
        focus->clearFocus();
        focus->setFocus(Qt::OtherFocusReason);
    }
    // The widget that holds the controls: the dialog itself unless it has a menu bar.
    QWidget* Client() const { return client_ ? client_ : const_cast<QtDialog*>(this); }

    void SetScrollPos(bool vertical, int32_t pos) override {
        if (QScrollBar* bar = vertical ? vBar_ : hBar_) {
            // Keeps the bar's signals back, so a position set by the program is not taken for the
            // user's. The bar itself limits the value to its range of 0 to 100.
            QSignalBlocker block(bar);
            bar->setValue(pos);
        }
    }
    // The flag keeps calls paired: override cursors are stacked, so a second push without a second
    // pop would leave the drag cursor on.
    void BeginMouseCapture() override {
        if (capturing_) return;
        capturing_ = true;
        QApplication::setOverrideCursor(Qt::DragMoveCursor);
        grabMouse();
    }
    void EndMouseCapture() override {
        if (!capturing_) return;
        // Cleared before the release, so that a hide or deactivation arriving meanwhile finds no
        // capture to end again.
        capturing_ = false;
        releaseMouse();
        QApplication::restoreOverrideCursor();
    }
    // The point is in Client() coordinates, the same ones that the mouse reports to the sink use.
    // Hidden, disabled and mouse-transparent controls are passed over, so one below them can be
    // found.
    ControlWindow* ControlAt(int32_t x, int32_t y) const override {
        // The topmost control wins: later controls lie above earlier ones.
        for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
            QWidget* w = WidgetOf(*it);
            if (w && w->isVisible() && w->isEnabled() &&
                !w->testAttribute(Qt::WA_TransparentForMouseEvents) && w->geometry().contains(x, y))
                return *it;
        }
        return nullptr;
    }
    void StartTimer() override {
        // Set in manual mode too, since AdvanceTicks picks its dialogs by this flag. Further calls
        // do not make a second timer.
        timerStarted_ = true;
        if (g_manualTicks || timer_) return;
        timer_ = new QTimer(this);
        timer_->setInterval(50);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_->start();
    }
    void PostUserMessage(uint32_t w, int32_t l) override {
        // Delivery comes later, from the event loop, through event(). Qt owns the posted event and
        // drops it if the dialog is deleted first.
        QCoreApplication::postEvent(this, new UserMessageEvent(w, l));
    }
    // Silences the dialog and its controls first, so neither hiding nor deletion is reported; the
    // destructor's OnDialogDestroyed is skipped as well. The caller must not use the dialog
    // afterwards, since it may already be deleted on return.
    void Destroy() override {
        sink_ = nullptr;
        for (ControlWindow* c : controls_) c->SetSink(nullptr);
        hide();
        if (g_dispatchDepth > 0) {
            // A method of this dialog may still be on the call stack, so the deletion waits in the
            // event queue. If the dialog goes earlier, for instance with its Qt parent, the
            // QPointer is null by then and the delete does nothing.
            QPointer<QtDialog> self(this);
            QMetaObject::invokeMethod(
                qApp, [self] { delete self.data(); }, Qt::QueuedConnection);
        } else {
            delete this;
        }
    }
    // A horizontal unit is a quarter of the base width. Adding 2 rounds to the nearest pixel: 50
    // units at a base of 7 give 352 / 4 = 88 for an exact 87.5. The product is 64 bits wide so
    // that large units do not overflow.
    int32_t UnitsToPixelsX(int32_t units) const override {
        int32_t baseX = 0, baseY = 0;
        DialogBaseUnits(font(), &baseX, &baseY);
        return static_cast<int32_t>((static_cast<int64_t>(units) * baseX + 2) / 4);
    }
    // A vertical unit is an eighth of the base height, so half the divisor is 4: 14 units at a
    // base of 13 give 186 / 8 = 23 for an exact 22.75.
    int32_t UnitsToPixelsY(int32_t units) const override {
        int32_t baseX = 0, baseY = 0;
        DialogBaseUnits(font(), &baseX, &baseY);
        return static_cast<int32_t>((static_cast<int64_t>(units) * baseY + 4) / 8);
    }

    ControlWindow* AddControl(const ControlTemplate& control, const Rect& pixels) override {
        ControlWindow* added = CreateControlWindowAt(Client(), control, pixels);
        // Qt leaves a child hidden when it is added to a parent already on screen, so it is shown
        // here. In a dialog not yet visible this step is skipped.
        if (QWidget* w = WidgetOf(added); w && isVisible() && (control.style & WS_VISIBLE)) w->show();
        controls_.push_back(added);
        return added;
    }
    void RemoveControl(ControlWindow* control) override {
        auto it = std::find(controls_.begin(), controls_.end(), control);
        // A control that is not in this dialog is left alone, and its pointer is not followed.
        if (it == controls_.end()) return;
        // Off the list and without a sink before anything is deleted, so that events raised by the
        // teardown neither find the control nor get reported.
        controls_.erase(it);
        control->SetSink(nullptr);
        delete WidgetOf(control);  // before its object, which its signals still name
        DeleteControlWindow(control);
    }
    void StackAbove(ControlWindow* below) override {
        QWidget* under = WidgetOf(below);
        // Stacking is defined among siblings only. With no widget, or one under another parent,
        // the dialog just goes to the top.
        if (!under || under->parentWidget() != parentWidget()) return raise();
        // The sibling that lies directly above `under` goes above this dialog.
        const QObjectList& siblings = parentWidget()->children();
        qsizetype at = siblings.indexOf(under);
        // Qt keeps child widgets in stacking order, lowest first. With the order under, this, B
        // the loop skips this dialog and puts it beneath B, directly above `under`. When no other
        // widget follows, the top is the right place.
        for (qsizetype i = at + 1; i < siblings.size(); ++i) {
            auto* w = qobject_cast<QWidget*>(siblings[i]);
            if (w && w != this) return stackUnder(w);
        }
        raise();
    }

    bool TimerStarted() const { return timerStarted_; }
    // Shared by the QTimer and AdvanceTicks. A dialog without a sink lets the tick pass.
    void Tick() {
        if (!sink_) return;
        DispatchScope scope;
        sink_->OnDialogTimer();
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == kUserMessageEvent) {
            auto* message = static_cast<UserMessageEvent*>(e);
            if (sink_) {
                DispatchScope scope;
                sink_->OnDialogUserMessage(message->wParam, message->lParam);
            }
            // The message counts as handled even without a sink; it is not kept for a sink set
            // later.
            return true;
        }
        // A held mouse is gone when another window becomes active or this one hides.
        if (capturing_ && (e->type() == QEvent::WindowDeactivate || e->type() == QEvent::Hide)) {
            // Ended before the sink is told, so the sink finds the mouse free. Should it call
            // Destroy, the open scope makes the deletion wait, and the QWidget::event call below
            // still has its object.
            EndMouseCapture();
            if (sink_) {
                DispatchScope scope;
                sink_->OnDialogCaptureLost();
            }
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // The menu comes first because it sets the client's size, which PlaceDialogBars then
        // measures.
        PlaceMenu();
        PlaceDialogBars();
        int32_t cw = Client()->width(), ch = Client()->height();
        // Reports real changes of the client area only. Without a sink the new size is not stored,
        // so a sink set later still hears of it at the next resize event.
        if (!sink_ || (cw == clientWidth_ && ch == clientHeight_)) return;
        clientWidth_ = cw;
        clientHeight_ = ch;
        // The size was stored above all the same, so a different size after restoring counts as a
        // change and is reported.
        if (IsMinimized()) return;
        DispatchScope scope;
        sink_->OnDialogSize(clientWidth_, clientHeight_);
    }
    // Gets the keys that the focused control did not use. Enter and Escape stay accepted here, so
    // an embedded dialog's keys go to its own sink and do not travel on to the outer dialog.
    void keyPressEvent(QKeyEvent* e) override {
        if (!sink_) return QWidget::keyPressEvent(e);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            DispatchScope scope;
            sink_->OnDialogEnter(FocusedControl());
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            DispatchScope scope;
            sink_->OnDialogCancel();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!capturing_ || !sink_) return QWidget::mouseMoveEvent(e);
        // Taken from the screen position because the grab belongs to the dialog while the sink
        // counts from the client: below a menu bar the two differ by the bar's height.
        QPoint p = Client()->mapFromGlobal(e->globalPosition().toPoint());
        DispatchScope scope;
        sink_->OnDialogMouseMove(p.x(), p.y());
    }
    // Only the left button ends a drag. The capture itself stays on until EndMouseCapture is
    // called.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!capturing_ || !sink_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
        QPoint p = Client()->mapFromGlobal(e->globalPosition().toPoint());
        DispatchScope scope;
        sink_->OnDialogMouseUp(p.x(), p.y());
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();  // the form decides; the window goes when the form is deleted
        if (!sink_) return;
        DispatchScope scope;
        // A window disabled under a modal dialog takes no input, its title-bar close included: the
        // window manager still sends the close.
        if (!isEnabled()) return sink_->OnDialogCloseRefused();
        sink_->OnDialogCancel();
    }

private:
    // The dialog's own scroll bars: they report what the user asks for and move only when told.
    QScrollBar* MakeDialogBar(bool vertical) {
        auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, Client());
        bar->setObjectName(vertical ? "dialogVScroll" : "dialogHScroll");
        bar->setRange(0, 100);
        // Without tracking, a dragged thumb changes sliderPosition() while value() keeps the old
        // place, which is what the handlers below go back to.
        bar->setTracking(false);
        QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, vertical](int action) {
            if (action == QAbstractSlider::SliderNoAction) return;
            // Read before the reset below, which would overwrite it.
            int32_t pos = bar->sliderPosition();
            uint32_t code = ScrollCodeOfAction(action);
            // Qt emits this signal after moving the slider position but before adopting it as the
            // value, so setting it back cancels the step. At value 40 a single step gives position
            // 41, the bar returns to 40, and the sink gets the scroll code with position 0.
            if (action != QAbstractSlider::SliderMove) bar->setSliderPosition(bar->value());
            Scrolled(vertical, code, code == SB_THUMBTRACK ? pos : 0);
        });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar, vertical] {
            // A thumb dragged from 40 to 70 gives 70 here and goes back to 40; the sink then gets
            // SB_THUMBPOSITION with 70 and SB_ENDSCROLL with 0. The reset precedes the reports, or
            // it would undo a SetScrollPos made by the sink.
            int32_t pos = bar->sliderPosition();
            {
                QSignalBlocker block(bar);
                bar->setSliderPosition(bar->value());
            }
            Scrolled(vertical, SB_THUMBPOSITION, pos);
            Scrolled(vertical, SB_ENDSCROLL, 0);
        });
        return bar;
    }
    void MakeMenu(const std::vector<MenuTemplate>& entries) {
        menuBar_ = new QMenuBar(this);
        // Keeps the bar inside the window on platforms with a shared system menu bar; MenuHeight
        // reserves room for it there.
        menuBar_->setNativeMenuBar(false);
        client_ = new QWidget(this);
        for (const MenuTemplate& entry : entries) AddMenuEntry(menuBar_, entry);
    }
    // Calls itself for each popup's items. An entry with items becomes a popup and its id is not
    // used; a separator directly on the menu bar is dropped.
    void AddMenuEntry(QWidget* owner, const MenuTemplate& entry) {
        if (entry.flags & MF_SEPARATOR) {
            if (auto* menu = qobject_cast<QMenu*>(owner)) menu->addSeparator();
            return;
        }
        QString text = QString::fromLocal8Bit(entry.text.c_str());
        if (!entry.items.empty()) {
            auto* popup = new QMenu(text, owner);
            for (const MenuTemplate& item : entry.items) AddMenuEntry(popup, item);
            owner->addAction(popup->menuAction());
            return;
        }
        auto* action = new QAction(text, owner);
        action->setEnabled(!(entry.flags & MF_GRAYED));
        if (entry.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        action->setData(static_cast<uint>(entry.id));
        uint32_t command = entry.id;
        QObject::connect(action, &QAction::triggered, this, [this, command] { Commanded(command); });
        owner->addAction(action);
        // When an id appears twice, the later action takes its place in the map: both still send
        // the command, but enabling, checking and renaming reach the later one.
        menuActions_[command] = action;
    }
    int32_t MenuHeight() const { return menuBar_ ? menuBar_->sizeHint().height() : 0; }
    void PlaceMenu() {
        if (!menuBar_) return;
        int32_t mh = MenuHeight();
        menuBar_->setGeometry(0, 0, width(), mh);
        // The client starts below the bar and takes the rest. A window lower than its menu gives
        // it a height of 0, not a negative one.
        client_->setGeometry(0, mh, width(), std::max(0, height() - mh));
    }
    QAction* MenuAction(uint32_t command) const {
        auto it = menuActions_.find(command);
        return it == menuActions_.end() ? nullptr : it->second;
    }
    void MakeAccelerator(const Accelerator& a) {
        int key = QtKeyOf(a.virtualKey);
        // A key that has no Qt counterpart gets no shortcut, and the accelerator is passed over.
        if (!key) return;
        Qt::KeyboardModifiers mods;
        if (a.modifiers & FSHIFT) mods |= Qt::ShiftModifier;
        if (a.modifiers & FCONTROL) mods |= Qt::ControlModifier;
        if (a.modifiers & FALT) mods |= Qt::AltModifier;
        auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key))), this);
        // Works while the window is active, whichever of its controls has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        uint32_t command = a.command;
        QObject::connect(shortcut, &QShortcut::activated, this, [this, command] { Commanded(command); });
    }
    // Menu entries and accelerators meet here, so the sink cannot tell which of them gave the
    // command.
    void Commanded(uint32_t command) {
        if (!sink_) return;
        DispatchScope scope;
        sink_->OnDialogCommand(command);
    }

    // With both bars present each leaves the corner free. In a client of 300 by 200 with an extent
    // of 16, the vertical bar is at x 284 and 184 high, the horizontal one at y 184 and 284 wide.
    void PlaceDialogBars() {
        int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        int w = Client()->width() - (vBar_ ? extent : 0), h = Client()->height() - (hBar_ ? extent : 0);
        if (vBar_) vBar_->setGeometry(w, 0, extent, h);
        if (hBar_) hBar_->setGeometry(0, h, w, extent);
    }
    void Scrolled(bool vertical, uint32_t code, int32_t pos) {
        // Tested for each report, since the first of the two sent on a release may have led to
        // Destroy.
        if (!sink_) return;
        DispatchScope scope;
        sink_->OnDialogScroll(vertical, code, pos);
    }

    // The dialog's own copy, so Template() and the style tests do not depend on the object passed
    // to the constructor.
    DialogTemplate template_;
    QtDialog* parent_;
    std::vector<QtDialog*> children_;
    std::vector<ControlWindow*> controls_;
    DialogSink* sink_ = nullptr;
    QTimer* timer_ = nullptr;
    bool timerStarted_ = false;
    bool capturing_ = false;
    // The client size last taken as known; resizeEvent compares with it to find real changes.
    int32_t clientWidth_ = 0, clientHeight_ = 0;
    QMenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
    // The actions belong to the menus as Qt children; the map just finds them by command.
    std::map<uint32_t, QAction*> menuActions_;
    QScrollBar* vBar_ = nullptr;
    QScrollBar* hBar_ = nullptr;
};

}  // namespace

// Scopes nest, for example when a sink runs a modal loop inside a call, so this is a count and not
// a flag. It is a plain int and must be used from the GUI thread alone.
DispatchScope::DispatchScope() {
    ++g_dispatchDepth;
}
DispatchScope::~DispatchScope() {
    --g_dispatchDepth;
}

QFont TemplateFont(const DialogTemplate& dialog) {
    QFont font(QString::fromLocal8Bit(dialog.fontFace.c_str()));
    // Qt refuses point sizes of zero or less, so such a template falls back to 8.
    font.setPointSize(dialog.fontPoints > 0 ? dialog.fontPoints : 8);
    return font;
}

// The average letter width is the width of 52 letters over 52, rounded in two steps: 390 / 26 =
// 15, then (15 + 1) / 2 = 8 for an exact 7.5. Both results are at least 1, so converted sizes do
// not all collapse to zero.
void DialogBaseUnits(const QFont& font, int32_t* baseX, int32_t* baseY) {
    QFontMetrics metrics(font);
    int32_t width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    *baseX = std::max(1, (width / 26 + 1) / 2);
    *baseY = std::max(1, metrics.height());
}

// On failure the result is null and, where error is given, it holds the reason. On success the
// caller gets a raw pointer and ends the dialog with Destroy.
DialogWindow* CreateDialogWindow(uint32_t resourceId, DialogWindow* parent, std::string* error) {
    StartWindowLayer();
    const DialogTemplate* t = FindDialogTemplate(resourceId);
    if (!t) {
        if (error) *error = "dialog resource " + std::to_string(resourceId) + " is missing";
        return nullptr;
    }
    // Without a parent, Qt would turn the embedded widget into a window of its own.
    if ((t->style & WS_CHILD) && !parent) {
        if (error)
            *error = "dialog resource " + std::to_string(resourceId) + " is a child dialog without a parent";
        return nullptr;
    }
    // The cast has no run-time check, so a parent must be one of the dialogs made here.
    auto* dialog = new QtDialog(*t, static_cast<QtDialog*>(parent));
    if (t->style & WS_VISIBLE) dialog->show();
    return dialog;
}

// Climbs the Qt parents from the control and stops at the nearest dialog, so a control in an
// embedded dialog gives that one and not the outer window. A control without a widget gives null.
DialogWindow* DialogOf(const ControlWindow* control) {
    QWidget* w = WidgetOf(control);
    for (w = w ? w->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* dialog = dynamic_cast<QtDialog*>(w)) return dialog;
    return nullptr;
}

QWidget* WidgetOf(const DialogWindow* dialog) {
    // QWidget and DialogWindow are separate bases at different addresses, so the pointer has to go
    // through QtDialog for the compiler to adjust it.
    return dialog ? const_cast<QtDialog*>(static_cast<const QtDialog*>(dialog)) : nullptr;
}

void StartWindowLayer() {
    KeepNoToolkitSettings();  // also when the program or a test made the application object
    if (QApplication::instance()) return;
    // QApplication keeps references to argc and argv for its whole life, so they must be static.
    static int argc = 1;
    static char name[] = "trelvo";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole run
}

void RunLoopWhile(const std::function<bool()>& keepRunning) {
    StartWindowLayer();
    // The condition is tested between batches of events and the wait has no time limit. A change
    // made on another thread is noticed once some event wakes the loop; PostToGuiThread provides
    // one.
    while (keepRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Queued even when called on the GUI thread, so the call has not run on return. The application
// object belongs to the thread that makes it, so the GUI thread must have started the layer before
// other threads post.
void PostToGuiThread(std::function<void()> call) {
    StartWindowLayer();
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

// Handles what is waiting and returns without blocking for more.
void ProcessPendingEvents() {
    StartWindowLayer();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int32_t ScreenDpiY() {
    StartWindowLayer();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Adding 0.5 rounds to the nearest whole value, so 95.6 gives 96. With no screen, 96 is used.
    return screen ? static_cast<int32_t>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

// Timers already running are not stopped, so manual mode has to be set before the dialogs call
// StartTimer.
void SetManualTicks(bool manual) {
    g_manualTicks = manual;
}

void AdvanceTicks(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // A tick may create or destroy dialogs, which would upset a loop over the live list. The
        // round works on a copy: a dialog deleted meanwhile reads as null, and a new one waits for
        // the next round.
        std::vector<QPointer<QtDialog>> dialogs;
        for (QtDialog* d : LiveDialogs())
            if (d->TimerStarted()) dialogs.emplace_back(d);
        for (auto& d : dialogs)
            if (d) d->Tick();
        // Lets messages and deletions queued by this tick take effect before the next one, as they
        // could between real ticks. No time is waited.
        ProcessPendingEvents();
    }
}

// Letters, digits and function keys are continuous ranges in both codes and are shifted: 'C' is
// two after 'A' and gives Key_A + 2, which is Key_C. Anything without a counterpart gives 0.
int QtKeyOf(uint32_t virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return Qt::Key_A + static_cast<int>(virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return Qt::Key_0 + static_cast<int>(virtualKey - '0');
    if (virtualKey >= VK_F1 && virtualKey < VK_F1 + 24)
        return Qt::Key_F1 + static_cast<int>(virtualKey - VK_F1);
    // Searched through VirtualKeyOf, so the pairs are written down in one place. VK_RETURN gives
    // Key_Return, as Key_Enter is not listed; Shift and Control are absent too and give 0.
    for (int key : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space,
                    Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left, Qt::Key_Up,
                    Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete})
        if (VirtualKeyOf(key) == virtualKey) return key;
    return 0;
}

// Not a strict inverse of QtKeyOf: where two Qt keys share one code, the difference is lost.
// Unknown keys give 0.
uint32_t VirtualKeyOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint32_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<uint32_t>(key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as a key of its own; here it is Tab again, and Shift has to be read
        // from the modifiers.
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        default:
            return 0;
    }
}

}  // namespace win
