/*
 * Plays the user of Qt dialogs for tests: it clicks, types, selects, drags and scrolls by control
 * id, and reads back what the dialogs show. User actions resolve their control through Reachable,
 * which fails the test when a user could not act on it (ClickGreyed checks the opposite state
 * itself), then end in ProcessEvents so that handlers and background calls are done before the
 * test reads. The readers look controls up through Widget or the window layer without that check,
 * so hidden and disabled controls can be read too. Modal dialogs and file dialogs block their
 * caller, so their answers are queued beforehand with WhenDialogOpens and AnswerNextFileDialog,
 * and hooks set in the constructor use them up. Ticks come from the test through AdvanceTicks.
 */
#include "tests/support/formsdriver/FormsDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <thread>

#include "forms/forms_src/BackgroundCall.h"
#include "forms/forms_src/FormRegistry.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/QtWindowLayer.h"

namespace formsdriver {

namespace {

// Names a dialog in failure messages. A null widget gives an empty caption, so it can also
// describe a form whose window is gone.
std::string DialogName(Form& form, QWidget* dialog) {
    std::string caption = dialog ? dialog->windowTitle().toLocal8Bit().toStdString() : std::string();
    return "dialog " + std::to_string(form.Internal()->DialogId()) + " \"" + caption + "\"";
}

}  // namespace

// Both hooks capture `this`, so they must not outlast the driver; the destructor takes them out
// again.
FormsDriver::FormsDriver() {
    win::StartWindowLayer();
    // With manual ticks a test decides when time passes, through AdvanceTicks or
    // TickLeavingCallsInFlight.
    win::SetManualTicks(true);
    win::SetFileDialogHook([this](const win::FileDialogRequest& request, std::string* chosen) {
        lastFileDialog_ = request;
        ++fileDialogs_;
        // False means no file was chosen. It comes from an empty queue or from a queued nullopt,
        // but the nullopt is used up: after queuing nullopt and "a.txt", the first dialog gets
        // false, the second "a.txt" and the third false again.
        if (fileAnswers_.empty()) return false;
        std::optional<std::string> answer = fileAnswers_.front();
        fileAnswers_.erase(fileAnswers_.begin());
        if (!answer) return false;
        *chosen = *answer;
        return true;
    });
    SetModalRunObserver([this](Form& form) {
        uint32_t id = form.Internal()->DialogId();
        // The first entry with this id wins, so two scripts for the same dialog id serve its first
        // and second opening in the order they were queued.
        for (auto it = pendingOpens_.begin(); it != pendingOpens_.end(); ++it) {
            if (it->dialogId != id) continue;
            // The action is moved out before the erase destroys its entry. Each script therefore
            // serves one opening.
            auto action = std::move(it->action);
            pendingOpens_.erase(it);
            // The queued call may run after the form is gone. The weak pointer tells it so, and
            // the raw `target` is then left alone.
            std::weak_ptr<int> life = form.Internal()->Life();
            Form* target = &form;
            // Runs inside the modal loop, once the loop has started.
            QMetaObject::invokeMethod(
                qApp,
                [life, target, action] {
                    if (!life.expired()) action(*target);
                },
                Qt::QueuedConnection);
            // The erase made `it` invalid, so the loop must not go on; returning also skips the
            // failure below.
            return;
        }
        // Nothing would ever end this run: no tick comes, no click. Report it and end it.
        ADD_FAILURE() << "A modal dialog no test expects opened: "
                      << DialogName(form, win::WidgetOf(form.Internal()->Window()))
                      << "; script it with WhenDialogOpens.";
        form.Close();
    });
}

// The hooks go first, so that the last round of events cannot call back into a driver that is
// being destroyed.
FormsDriver::~FormsDriver() {
    SetModalRunObserver(nullptr);
    win::SetFileDialogHook(nullptr);
    ProcessEvents();
}

// Returns the first registered form with this dialog id, or null when none is open. With two open
// forms of the same id, the one earlier in the registry is found.
Form* FormsDriver::FindOpenForm(uint32_t dialogId) {
    for (int32_t i = 0; i < RegisteredFormCount(); ++i)
        if (Formintl* form = RegisteredForm(i); form->DialogId() == dialogId) return form->Owner();
    return nullptr;
}

QWidget* FormsDriver::DialogWidget(Form& form) {
    return win::WidgetOf(form.Internal()->Window());
}

// Finds the widget behind a control id, or null. It reports nothing itself, so readers can ask for
// a control that may be absent; Reachable turns the null into a test failure.
QWidget* FormsDriver::Widget(Form& form, uint32_t id) {
    win::DialogWindow* dialog = form.Internal()->Window();
    if (!dialog) return nullptr;
    // The ids -2 and -3 stand for the dialog's own vertical and horizontal scroll bars. As
    // unsigned values they are 4294967294 and 4294967293, hence the casts; the bars are found by
    // their object names.
    if (id == static_cast<uint32_t>(-2) || id == static_cast<uint32_t>(-3))
        return DialogWidget(form)->findChild<QWidget*>(id == static_cast<uint32_t>(-2) ? "dialogVScroll"
                                                                                       : "dialogHScroll");
    // By item first: controls of tab pages and frame dialogs, grid cells by their full id.
    if (win::ControlWindow* control = FindChildItemWindow(form.Internal(), id)) return win::WidgetOf(control);
    // Falls back to the dialog's own list of controls for an id the item lookup does not find.
    for (win::ControlWindow* control : dialog->Controls())
        if (control->Id() == id) return win::WidgetOf(control);
    return nullptr;
}

namespace {

// Splits a full id for failure messages: the low 16 bits are the control, the high 16 bits the
// row. 196709 is 3 * 65536 + 101 and reads "control 101 (row 3)"; a high part of 0 adds no row. A
// widget without a "text" property adds no text.
std::string ControlName(uint32_t id, QWidget* w) {
    std::string name = "control " + std::to_string(id & 0xFFFF);
    if (id >> 16) name += " (row " + std::to_string(id >> 16) + ")";
    QString text = w ? w->property("text").toString() : QString();
    if (!text.isEmpty()) name += " \"" + text.toLocal8Bit().toStdString() + "\"";
    return name;
}

}  // namespace

// Returns the widget if a user could act on it now, otherwise fails the test, closes the form if
// it is registered, and returns null. Callers must check for null before they act. Id 0 means the
// dialog itself, and `action` completes the sentence "A user cannot ...".
QWidget* FormsDriver::Reachable(Form& form, uint32_t id, const char* action) {
    QWidget* dialog = DialogWidget(form);
    QWidget* w = id == 0 ? dialog : Widget(form, id);
    std::string what =
        id == 0 ? DialogName(form, dialog) : DialogName(form, dialog) + ", " + ControlName(id, w);
    // The order matters: the null check comes first because the later tests call into the widget.
    // The first reason that applies is the one reported, so a disabled control in a hidden dialog
    // reads "is in a hidden dialog".
    const char* why = !w                     ? "does not exist"
                      : !dialog->isVisible() ? "is in a hidden dialog"
                      : !w->isVisible()      ? "is hidden"
                      : !w->isEnabled()      ? "is disabled"
                                             : nullptr;
    if (!why) return w;
    ADD_FAILURE() << "A user cannot " << action << ": " << what << " " << why << ".";
    // A modal run that the user could not finish ends here, so the test reports instead of hanging.
    for (int32_t i = 0; i < RegisteredFormCount(); ++i)
        if (RegisteredForm(i) == form.Internal()) {
            // Closing may change the registry this loop walks, so the loop ends right after it.
            form.Close();
            break;
        }
    return nullptr;
}

// Brings the program to rest after an action: events first, since they may start background calls,
// then the wait for those calls.
void FormsDriver::ProcessEvents() {
    win::ProcessPendingEvents();
    WaitForBackgroundCalls();
}

// Handles events until no background call is in flight. It must keep handling events instead of
// just sleeping, because completions arrive through them. After 30 seconds it adds a failure and
// returns, so a stuck call does not hang the test run.
void FormsDriver::WaitForBackgroundCalls() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (BackgroundCallsInFlight() > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << BackgroundCallsInFlight() << " background call(s) still running after 30 s";
            return;
        }
        // Gives the worker threads time to run, and keeps this loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        win::ProcessPendingEvents();
    }
    // A completion handled inside the event processing of the last pass may have posted events of its
    // own (a progress update), which Qt leaves for the next pass: they are handled before the test reads.
    win::ProcessPendingEvents();
}

// Goes one tick at a time and waits in between, so that calls started by one tick are finished
// before the next. A single jump of `count` ticks would let them overlap.
void FormsDriver::AdvanceTicks(int count) {
    for (int i = 0; i < count; ++i) {
        win::AdvanceTicks(1);
        WaitForBackgroundCalls();
    }
}

// Unlike AdvanceTicks it does not wait, so a test can look at the state while calls are still
// running. The next action that ends in ProcessEvents waits for them.
void FormsDriver::TickLeavingCallsInFlight() {
    win::AdvanceTicks(1);
}

void FormsDriver::Focus(Form& form, uint32_t id) {
    QWidget* w = Reachable(form, id, "focus");
    if (!w) return;
    // Qt reports a focus widget for the active window, and Type and Press read that widget, so the
    // window is made active before the focus is set.
    QApplication::setActiveWindow(DialogWidget(form)->window());
    // In an editable combo box the keys belong to its inner line edit, so that takes the focus.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) w = combo->lineEdit();
    w->setFocus(Qt::MouseFocusReason);
    ProcessEvents();
}

void FormsDriver::Click(Form& form, uint32_t id) {
    QWidget* w = Reachable(form, id, "click");
    if (!w) return;
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    ProcessEvents();
}

// Clicks a control that must be shown but disabled, to let a test prove that the click has no
// effect. Reachable would refuse such a control, so the state is checked here; a wrong state adds
// a failure but leaves the form open.
void FormsDriver::ClickGreyed(Form& form, uint32_t id) {
    QWidget* dialog = DialogWidget(form);
    QWidget* w = Widget(form, id);
    if (!dialog || !w || !w->isVisible() || w->isEnabled()) {
        ADD_FAILURE() << DialogName(form, dialog) << ", " << ControlName(id, w)
                      << " is not shown greyed out: "
                      << (!w                ? "it does not exist"
                          : !w->isVisible() ? "hidden"
                                            : "enabled")
                      << ".";
        return;
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    ProcessEvents();
}

// Sends real key events to whatever holds the focus after Focus, which is the line edit for an
// editable combo box. Text already there is not cleared first.
void FormsDriver::Type(Form& form, uint32_t id, const std::string& text) {
    Focus(form, id);
    QWidget* target = QApplication::focusWidget();
    if (!target) return;
    QTest::keyClicks(target, QString::fromLocal8Bit(text.c_str()));
    ProcessEvents();
}

void FormsDriver::Press(Form& form, Key key) {
    QWidget* dialog = Reachable(form, 0, "press a key");
    if (!dialog) return;
    QWidget* target = QApplication::focusWidget();
    // Keys go to the focused control inside this dialog. If the focus is elsewhere or nowhere, the
    // dialog itself gets the key.
    if (!target || !dialog || !dialog->isAncestorOf(target)) target = dialog;
    if (!target) return;
    Qt::Key qtKey = key == Key::kEnter ? Qt::Key_Return : key == Key::kEscape ? Qt::Key_Escape : Qt::Key_Tab;
    QTest::keyClick(target, qtKey);
    ProcessEvents();
}

// Makes `rows` the new selection in place of the old one, the way one user gesture would. A combo
// box takes just the first row and ignores an empty list; for the two list kinds an empty list
// clears the selection, and rows that do not exist are skipped.
void FormsDriver::SelectRows(Form& form, uint32_t id, const std::vector<int>& rows) {
    QWidget* w = Reachable(form, id, "choose rows");
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (rows.empty()) return;
        combo->setCurrentIndex(rows.front());
        // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so it is
        // sent by hand. It is sent even if the row was already current, as when a user picks the
        // same entry again.
        emit combo->activated(rows.front());
    } else if (auto* view = qobject_cast<QTreeWidget*>(w)) {
        // The rows are gathered first and applied in one call, so the view does not pass through a
        // selection state per row.
        QItemSelection selection;
        for (int row : rows)
            if (QTreeWidgetItem* item = view->topLevelItem(row)) {
                QModelIndex index = view->indexFromItem(item);
                selection.select(index, index);
            }
        // ClearAndSelect drops the old selection, and Rows widens each index from the first column
        // to the whole row.
        view->selectionModel()->select(selection,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        // One user gesture: the selection changes, then the list reports once.
        {
            // Keeps the list silent while clearing and selecting, which would otherwise report
            // step by step.
            QSignalBlocker block(list);
            list->clearSelection();
            for (size_t i = 0; i < rows.size(); ++i) {
                if (QListWidgetItem* item = list->item(rows[i])) {
                    // NoUpdate moves the current item without touching the selection. For rows {2,
                    // 4}, row 2 becomes current and both are then selected.
                    if (i == 0) list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
                    item->setSelected(true);
                }
            }
        }
        // Stands outside the block above, because the blocker would swallow this signal too.
        emit list->itemSelectionChanged();
    }
    ProcessEvents();
}

// Emits the list's double-click signal directly, without mouse events, so the selection does not
// change; select the row first if the handler reads it. A row that does not exist does nothing.
void FormsDriver::DoubleClickRow(Form& form, uint32_t id, int row) {
    QWidget* w = Reachable(form, id, "double-click a row");
    if (auto* list = qobject_cast<QListWidget*>(w))
        if (QListWidgetItem* item = list->item(row)) emit list->itemDoubleClicked(item);
    if (auto* view = qobject_cast<QTreeWidget*>(w))
        if (QTreeWidgetItem* item = view->topLevelItem(row)) emit view->itemDoubleClicked(item, 0);
    ProcessEvents();
}

void FormsDriver::EditLabel(Form& form, uint32_t id, int row, const std::string& text) {
    auto* view = qobject_cast<QTreeWidget*>(Reachable(form, id, "edit a label"));
    QTreeWidgetItem* item = view ? view->topLevelItem(row) : nullptr;
    if (!item) return;
    Focus(form, id);
    view->editItem(item, 0);
    // Lets the in-place editor open and take the focus, since it is found below as the focus
    // widget. If no line edit has the focus, there is nothing to type into and the label stays as
    // it is.
    ProcessEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor) return;
    editor->setText(QString::fromLocal8Bit(text.c_str()));
    // Return commits the edit; setText alone would leave the editor open.
    QTest::keyClick(editor, Qt::Key_Return);
    ProcessEvents();
}

// Shows the list and closes it again without choosing. Events are handled in between, so whatever
// the program does on opening happens while the list is open.
void FormsDriver::OpenDropDown(Form& form, uint32_t id) {
    if (auto* combo = qobject_cast<QComboBox*>(Reachable(form, id, "open a drop-down"))) {
        combo->showPopup();
        ProcessEvents();
        combo->hidePopup();
    }
    ProcessEvents();
}

// Triggers a step, page or end action as the scroll bar's own parts do. The ids -2 and -3 reach
// the dialog's scroll bars through Widget.
void FormsDriver::Scroll(Form& form, uint32_t id, QAbstractSlider::SliderAction action) {
    if (auto* slider = qobject_cast<QAbstractSlider*>(Reachable(form, id, "scroll")))
        slider->triggerAction(action);
    ProcessEvents();
}

// Moves the thumb through `positions` with the slider held down, so handlers see tracking moves,
// and then lets go, which ends the drag at the last position.
void FormsDriver::DragThumb(Form& form, uint32_t id, const std::vector<int>& positions) {
    auto* slider = qobject_cast<QAbstractSlider*>(Reachable(form, id, "drag a thumb"));
    if (!slider) return;
    slider->setSliderDown(true);
    for (int p : positions) slider->setSliderPosition(p);
    slider->setSliderDown(false);
    ProcessEvents();
}

// Negative `steps` go down. The spin box applies its own range to the result.
void FormsDriver::StepUpDown(Form& form, uint32_t id, int steps) {
    if (auto* spin = qobject_cast<QSpinBox*>(Reachable(form, id, "step an up-down"))) spin->stepBy(steps);
    ProcessEvents();
}

void FormsDriver::PickDate(Form& form, uint32_t id, QDate date) {
    if (auto* calendar = qobject_cast<QCalendarWidget*>(Reachable(form, id, "pick a date"))) {
        calendar->setSelectedDate(date);
        // setSelectedDate does not emit clicked, so the click is reported by hand.
        emit calendar->clicked(date);
    }
    ProcessEvents();
}

void FormsDriver::EditDateTime(Form& form, uint32_t id, const QDateTime& value) {
    if (auto* picker = qobject_cast<QDateTimeEdit*>(Reachable(form, id, "edit a date")))
        picker->setDateTime(value);
    ProcessEvents();
}

// Goes through the widget's close event, like the window's close button, so the dialog can still
// refuse to close.
void FormsDriver::CloseBox(Form& form) {
    if (QWidget* dialog = Reachable(form, 0, "use the close box")) dialog->close();
    ProcessEvents();
}

// Finds a menu entry by its command number, or returns null. Entries that open a submenu are
// passed over. The data must be valid because missing data converts to 0 and would match command
// 0.
QAction* FormsDriver::MenuAction(Form& form, uint32_t command) {
    QWidget* dialog = DialogWidget(form);
    if (!dialog) return nullptr;
    for (QAction* action : dialog->findChildren<QAction*>())
        if (!action->menu() && action->data().isValid() && action->data().toUInt() == command) return action;
    return nullptr;
}

// A missing or greyed entry is not triggered and adds no failure; a test that cares must check
// MenuAction itself.
void FormsDriver::ChooseMenu(Form& form, uint32_t command) {
    QAction* action = Reachable(form, 0, "choose a menu entry") ? MenuAction(form, command) : nullptr;
    if (action && action->isEnabled()) action->trigger();
    ProcessEvents();
}

void FormsDriver::PressKey(Form& form, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* dialog = Reachable(form, 0, "press a key");
    if (!dialog) return;
    QWidget* target = QApplication::focusWidget();
    // Accepts a focus widget anywhere in the same top-level window, which is wider than Press,
    // where it must lie inside the dialog.
    if (!target || !dialog || target->window() != dialog->window()) target = dialog;
    if (!target) return;
    QTest::keyClick(target, key, modifiers);
    ProcessEvents();
}

// Sends a move with the left button held, as in the middle of a drag. The event goes straight to
// the dialog, in its own coordinates, even if a child control lies at that point.
void FormsDriver::MouseMove(Form& form, int x, int y) {
    QWidget* dialog = Reachable(form, 0, "move the mouse");
    if (!dialog) return;
    QPointF local(x, y);
    QMouseEvent move(QEvent::MouseMove, local, dialog->mapToGlobal(local), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &move);
    ProcessEvents();
}

void FormsDriver::MouseUp(Form& form, int x, int y) {
    QWidget* dialog = Reachable(form, 0, "release the mouse");
    if (!dialog) return;
    QPointF local(x, y);
    // For a release Qt wants the button that went up, and the buttons still held afterwards, here
    // none.
    QMouseEvent release(QEvent::MouseButtonRelease, local, dialog->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog, &release);
    ProcessEvents();
}

void FormsDriver::ResizeDialog(Form& form, int width, int height) {
    if (QWidget* dialog = Reachable(form, 0, "resize the dialog")) dialog->resize(width, height);
    ProcessEvents();
}

// Queues an answer for a later file dialog; nullopt stands for cancelling. It must be called
// before the action that opens the dialog, as the hook answers at once.
void FormsDriver::AnswerNextFileDialog(std::optional<std::string> path) {
    fileAnswers_.push_back(std::move(path));
}

// Must be called before the action that opens the dialog: a modal dialog without a script fails
// the test and is closed. `action` runs once, inside that dialog's modal loop.
void FormsDriver::WhenDialogOpens(uint32_t dialogId, std::function<void(Form&)> action) {
    pendingOpens_.push_back({dialogId, std::move(action)});
}

// Reads the text held by the window layer, not the Qt widget. Id 0 or the dialog's own id gives
// the caption. An unknown control gives an empty string, just like a control without text.
std::string FormsDriver::Text(Form& form, uint32_t id) {
    win::DialogWindow* dialog = form.Internal()->Window();
    if (!dialog) return {};
    if (id == 0 || id == dialog->Id()) return dialog->Caption();
    if (win::ControlWindow* control = FindChildItemWindow(form.Internal(), id)) return control->GetText();
    for (win::ControlWindow* control : dialog->Controls())
        if (control->Id() == id) return control->GetText();
    return {};
}

namespace {

// Follows child indexes from the top: {1, 0} is the first child of the second top-level item. A
// null tree, an empty path or an index out of range gives null.
QTreeWidgetItem* TreeItemAt(QTreeWidget* tree, const std::vector<int>& path) {
    QTreeWidgetItem* item = nullptr;
    for (size_t level = 0; tree && level < path.size(); ++level) {
        item = level == 0 ? tree->topLevelItem(path[0]) : item->child(path[level]);
        if (!item) return nullptr;
    }
    return item;
}

// Adds the item and then its children, depth first, with two spaces of indent per level. Collapsed
// children are listed too.
void TreeLines(QTreeWidgetItem* item, int depth, std::vector<std::string>* lines) {
    lines->push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString());
    for (int i = 0; i < item->childCount(); ++i) TreeLines(item->child(i), depth + 1, lines);
}

// Delivers a mouse event straight to `target`. `held` is the state after the event: it includes
// the button on a press and no longer on its release.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

// The call names the namespace because inside this method the plain name would find the method
// itself.
std::vector<std::string> FormsDriver::TreeLines(Form& form, uint32_t id) {
    std::vector<std::string> lines;
    if (auto* tree = qobject_cast<QTreeWidget*>(Widget(form, id)))
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            formsdriver::TreeLines(tree->topLevelItem(i), 0, &lines);
    return lines;
}

// Walks from the first selected item up to the root and puts each index in front, which gives a
// path that the other tree methods take. Nothing selected gives an empty path.
std::vector<int> FormsDriver::TreeSelection(Form& form, uint32_t id) {
    std::vector<int> path;
    auto* tree = qobject_cast<QTreeWidget*>(Widget(form, id));
    QList<QTreeWidgetItem*> selected = tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
    for (QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.front(); item; item = item->parent())
        path.insert(path.begin(),
                    item->parent() ? item->parent()->indexOfChild(item) : tree->indexOfTopLevelItem(item));
    return path;
}

QPoint FormsDriver::TreeItemPoint(Form& form, uint32_t id, const std::vector<int>& path) {
    auto* tree = qobject_cast<QTreeWidget*>(Widget(form, id));
    QTreeWidgetItem* item = TreeItemAt(tree, path);
    if (!item) return {};
    // Must come before the rectangle is read, since scrolling moves the item within the viewport.
    tree->scrollToItem(item);
    QRect r = tree->visualItemRect(item);
    QPoint inViewport(r.left() + 6, r.center().y());  // on the label (or icon), not the empty rest of the row
    QWidget* client = tree->parentWidget();
    // The point is given in the coordinates of the tree's parent widget, so callers that send
    // events to the viewport map it back. A missing item gives (0, 0).
    return tree->viewport()->mapTo(client, inViewport);
}

// Presses and releases on the item's label. The events go to the viewport, where an item view
// receives its mouse input. `takeFocus` set to false clicks without moving the focus to the tree.
void FormsDriver::ClickTreeItem(Form& form, uint32_t id, const std::vector<int>& path, bool right,
                                bool takeFocus) {
    auto* tree = qobject_cast<QTreeWidget*>(Reachable(form, id, "click a tree item"));
    if (!tree) return;
    QPoint at = tree->viewport()->mapFrom(tree->parentWidget(), TreeItemPoint(form, id, path));
    Qt::MouseButton button = right ? Qt::RightButton : Qt::LeftButton;
    if (takeFocus && !tree->hasFocus()) tree->setFocus(Qt::MouseFocusReason);
    SendMouse(tree->viewport(), QEvent::MouseButtonPress, at, button, button);
    SendMouse(tree->viewport(), QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    ProcessEvents();
}

// Needs no null check of its own: an unreachable control becomes a null tree, for which TreeItemAt
// returns null.
void FormsDriver::ExpandTreeItem(Form& form, uint32_t id, const std::vector<int>& path, bool expand) {
    if (QTreeWidgetItem* item =
            TreeItemAt(qobject_cast<QTreeWidget*>(Reachable(form, id, "expand a tree item")), path))
        item->setExpanded(expand);
    ProcessEvents();
}

// Presses on the item and moves away without a release, so the drag is still under way when this
// returns and the test decides how it ends.
void FormsDriver::StartTreeDrag(Form& form, uint32_t id, const std::vector<int>& path) {
    auto* tree = qobject_cast<QTreeWidget*>(Reachable(form, id, "drag a tree item"));
    if (!tree) return;
    QPoint at = tree->viewport()->mapFrom(tree->parentWidget(), TreeItemPoint(form, id, path));
    SendMouse(tree->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // Qt treats a move as a drag once it covers the start distance; 4 pixels more puts it clearly
    // past that. With a distance of 10 the mouse moves 14 pixels to the right.
    QPoint away = at + QPoint(QApplication::startDragDistance() + 4, 0);
    SendMouse(tree->viewport(), QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton);
    ProcessEvents();
}

// The tab bar is a child of the control's widget, so the click goes to the bar, at the middle of
// the tab.
void FormsDriver::ClickTab(Form& form, uint32_t id, int index) {
    if (QWidget* w = Reachable(form, id, "click a tab"))
        if (auto* bar = w->findChild<QTabBar*>()) {
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        }
    ProcessEvents();
}

std::vector<std::string> FormsDriver::Tabs(Form& form, uint32_t id) {
    std::vector<std::string> tabs;
    if (QWidget* w = Widget(form, id))
        if (auto* bar = w->findChild<QTabBar*>())
            for (int i = 0; i < bar->count(); ++i) tabs.push_back(bar->tabText(i).toStdString());
    return tabs;
}

// Gives -1 when the control has no tab bar, which is also what Qt gives for a bar without tabs.
int FormsDriver::CurrentTab(Form& form, uint32_t id) {
    QWidget* w = Widget(form, id);
    auto* bar = w ? w->findChild<QTabBar*>() : nullptr;
    return bar ? bar->currentIndex() : -1;
}

// Lists the bar's actions in order, separators included, so they count in the positions
// ClickToolButton takes.
std::vector<QAction*> FormsDriver::ToolButtons(Form& form, uint32_t id) {
    std::vector<QAction*> buttons;
    if (auto* bar = qobject_cast<QToolBar*>(Widget(form, id)))
        for (QAction* a : bar->actions()) buttons.push_back(a);
    return buttons;
}

void FormsDriver::ClickToolButton(Form& form, uint32_t id, int position) {
    auto* bar = qobject_cast<QToolBar*>(Reachable(form, id, "click a tool button"));
    std::vector<QAction*> buttons = ToolButtons(form, id);
    if (!bar || position < 0 || position >= static_cast<int>(buttons.size())) return;
    if (QWidget* button = bar->widgetForAction(buttons[static_cast<size_t>(position)]))
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ProcessEvents();
}

bool FormsDriver::Enabled(Form& form, uint32_t id) {
    QWidget* w = id == 0 ? DialogWidget(form) : Widget(form, id);
    return w && w->isEnabled();
}

// Tells whether the control itself was hidden, not whether it is on screen: one in a hidden parent
// can still count as visible. Reachable is stricter and uses isVisible.
bool FormsDriver::Visible(Form& form, uint32_t id) {
    QWidget* w = id == 0 ? DialogWidget(form) : Widget(form, id);
    return w && !w->isHidden();
}

// A missing control, or one that is not a button, reads as unchecked.
bool FormsDriver::Checked(Form& form, uint32_t id) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(form, id));
    return button && button->isChecked();
}

// Gives 0 and 0 for a missing control or another kind. At most one of the casts succeeds, as the
// three widget classes do not derive from each other.
void FormsDriver::Range(Form& form, uint32_t id, int* min, int* max) {
    QWidget* w = Widget(form, id);
    *min = *max = 0;
    if (auto* bar = qobject_cast<QProgressBar*>(w)) *min = bar->minimum(), *max = bar->maximum();
    if (auto* spin = qobject_cast<QSpinBox*>(w)) *min = spin->minimum(), *max = spin->maximum();
    if (auto* slider = qobject_cast<QAbstractSlider*>(w)) *min = slider->minimum(), *max = slider->maximum();
}

int FormsDriver::Position(Form& form, uint32_t id) {
    QWidget* w = Widget(form, id);
    if (auto* bar = qobject_cast<QProgressBar*>(w)) return bar->value();
    if (auto* spin = qobject_cast<QSpinBox*>(w)) return spin->value();
    if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return slider->value();
    return 0;
}

// Gives the selected rows in ascending order, whatever order they were selected in. A combo box
// has one at most, and none while its index is -1. For a tree widget the top-level items count as
// rows.
std::vector<int> FormsDriver::SelectedRows(Form& form, uint32_t id) {
    std::vector<int> rows;
    QWidget* w = Widget(form, id);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->currentIndex() >= 0) rows.push_back(combo->currentIndex());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected()) rows.push_back(i);
    } else if (auto* view = qobject_cast<QTreeWidget*>(w)) {
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->isSelected()) rows.push_back(i);
    }
    return rows;
}

std::vector<std::string> FormsDriver::Rows(Form& form, uint32_t id) {
    std::vector<std::string> rows;
    QWidget* w = Widget(form, id);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) rows.push_back(combo->itemText(i).toStdString());
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    } else if (auto* view = qobject_cast<QTreeWidget*>(w)) {
        // A list view's row: its cells joined by tabs, empty cells at the end dropped.
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            // The cells "a", "", "b", "" become "a", two tabs and "b": the empty cell in the
            // middle keeps its place, the one at the end goes.
            QStringList cells;
            for (int c = 0; c < view->columnCount(); ++c) cells << view->topLevelItem(i)->text(c);
            while (!cells.isEmpty() && cells.back().isEmpty()) cells.removeLast();
            rows.push_back(cells.join('\t').toStdString());
        }
    }
    return rows;
}

// Handles pending events first, so the picture shows the dialog after its latest changes. An empty
// `path` returns the image without saving it, and a form without a window gives a null image.
QImage FormsDriver::Screenshot(Form& form, const std::string& path) {
    QWidget* dialog = DialogWidget(form);
    if (!dialog) return {};
    ProcessEvents();
    QImage image = dialog->grab().toImage();
    if (!path.empty()) {
        QString file = QString::fromStdString(path);
        // Saving an image does not create folders, so the missing ones are made first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        image.save(file, "PNG");
    }
    return image;
}

}  // namespace formsdriver
