#pragma once
// Drives forms in tests on the offscreen Qt platform: user input by control id, deterministic 50 ms
// ticks, scripted file dialogs and nested modal runs, control state, and screenshots.
// Input goes only where a user can reach: a missing, hidden (itself or its dialog) or disabled control
// fails the test with the dialog's and the control's names, and closes that form (ending its modal run).
// A modal run that no WhenDialogOpens expects fails the test with the dialog's caption and ends at once.
// After each input and each tick the driver waits for the background calls (requests on a worker
// thread) that were started to complete, so a tick that sends a request shows its answer.

#include <QAbstractSlider>
#include <QAction>
#include <QDate>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms_src/Form.h"
#include "forms/window/WindowLayer.h"

namespace formsdriver {

enum class Key { kEnter, kEscape, kTab };

class FormsDriver {
public:
    // Starts the window layer and switches the tick to manual.
    FormsDriver();
    // Drops the hooks and handles what is still pending.
    ~FormsDriver();

    // The first registered form opened from dialog resource `dialogId`; null when none is open.
    static Form* FindOpenForm(uint32_t dialogId);

    QWidget* DialogWidget(Form& form);
    // The widget of a control (-2 and -3: the dialog's own scroll bars); null when there is none.
    QWidget* Widget(Form& form, uint32_t id);

    // User input.
    void Focus(Form& form, uint32_t id);
    void Click(Form& form, uint32_t id);
    // A click on a control shown greyed out (the test fails unless it is shown and disabled).
    void ClickGreyed(Form& form, uint32_t id);
    void Type(Form& form, uint32_t id, const std::string& text);
    void Press(Form& form, Key key);
    // Selects rows as the user would (a combo box takes the first row only).
    void SelectRows(Form& form, uint32_t id, const std::vector<int>& rows);
    void DoubleClickRow(Form& form, uint32_t id, int row);
    // Edits a list view row's label in place and confirms it with Enter.
    void EditLabel(Form& form, uint32_t id, int row, const std::string& text);
    void OpenDropDown(Form& form, uint32_t id);
    // Scroll bars, trackbars: one user action; DragThumb moves the thumb through positions and lets go.
    void Scroll(Form& form, uint32_t id, QAbstractSlider::SliderAction action);
    void DragThumb(Form& form, uint32_t id, const std::vector<int>& positions);
    void StepUpDown(Form& form, uint32_t id, int steps);
    void PickDate(Form& form, uint32_t id, QDate date);
    void EditDateTime(Form& form, uint32_t id, const QDateTime& value);
    void CloseBox(Form& form);
    // The menu entry with a command id (null when none), and choosing it as the user would.
    QAction* MenuAction(Form& form, uint32_t command);
    void ChooseMenu(Form& form, uint32_t command);
    // A key with modifiers, sent to the focused control (or the dialog).
    void PressKey(Form& form, Qt::Key key, Qt::KeyboardModifiers modifiers);
    // The mouse over the dialog at a client position, with the left button held; and its release.
    void MouseMove(Form& form, int x, int y);
    void MouseUp(Form& form, int x, int y);
    // Tree views, items by their positions among their siblings (level 0 first): every item as a line
    // indented by two blanks a level; the selected item's path; where an item's label lies (dialog
    // client coordinates); a click on it; expanding or collapsing it as the user does; pressing the
    // left button on it and moving away, which starts a drag (continue with MouseMove and MouseUp).
    std::vector<std::string> TreeLines(Form& form, uint32_t id);
    std::vector<int> TreeSelection(Form& form, uint32_t id);
    QPoint TreeItemPoint(Form& form, uint32_t id, const std::vector<int>& path);
    // Without takeFocus the click arrives while the focus stays where it is.
    void ClickTreeItem(Form& form, uint32_t id, const std::vector<int>& path, bool right = false,
                       bool takeFocus = true);
    void ExpandTreeItem(Form& form, uint32_t id, const std::vector<int>& path, bool expand);
    void StartTreeDrag(Form& form, uint32_t id, const std::vector<int>& path);
    // Tab controls: a click on tab `index`; the tab titles and the current tab.
    void ClickTab(Form& form, uint32_t id, int index);
    std::vector<std::string> Tabs(Form& form, uint32_t id);
    int CurrentTab(Form& form, uint32_t id);
    // Toolbars: the buttons shown (in order) and a click on the one at `position`.
    std::vector<QAction*> ToolButtons(Form& form, uint32_t id);
    void ClickToolButton(Form& form, uint32_t id, int position);
    // Resizes the client area, as the user dragging the frame would.
    void ResizeDialog(Form& form, int width, int height);

    // Time and events.
    void AdvanceTicks(int count);
    // One tick; a request it starts is left on the wire (the next input or tick waits for it).
    void TickLeavingCallsInFlight();
    void ProcessEvents();
    // Waits until every background call has completed, handling events meanwhile.
    void WaitForBackgroundCalls();

    // The next file dialog returns `path` (nullopt: the user cancels). The request is kept.
    void AnswerNextFileDialog(std::optional<std::string> path);
    const win::FileDialogRequest& LastFileDialog() const { return lastFileDialog_; }
    int FileDialogCount() const { return fileDialogs_; }

    // When a modal run of dialog `dialogId` starts, `action` runs inside that run (once). A dialog that
    // ends its run by itself is expected with an action that does nothing.
    void WhenDialogOpens(uint32_t dialogId, std::function<void(Form&)> action);

    // Control state.
    std::string Text(Form& form, uint32_t id);
    bool Enabled(Form& form, uint32_t id);
    bool Visible(Form& form, uint32_t id);
    bool Checked(Form& form, uint32_t id);
    void Range(Form& form, uint32_t id, int* min, int* max);
    int Position(Form& form, uint32_t id);
    std::vector<int> SelectedRows(Form& form, uint32_t id);
    // Entries of combo and list boxes; list view rows as their cells joined by tabs.
    std::vector<std::string> Rows(Form& form, uint32_t id);

    // Renders the dialog; saves it as PNG when `path` is given (folders are made as needed).
    QImage Screenshot(Form& form, const std::string& path = "");

private:
    // The control (id 0: the dialog) when a user can reach it; else the test fails and null.
    QWidget* Reachable(Form& form, uint32_t id, const char* action);

    struct PendingOpen {
        uint32_t dialogId;
        std::function<void(Form&)> action;
    };
    std::vector<PendingOpen> pendingOpens_;
    std::vector<std::optional<std::string>> fileAnswers_;
    win::FileDialogRequest lastFileDialog_;
    int fileDialogs_ = 0;
};

}  // namespace formsdriver
