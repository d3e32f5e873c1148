/*
 * Supplies ready-made dialogs and an observable form to the forms tests. RegisterTestDialogs files
 * each template under a numeric id, and a RecordingForm is then constructed with one of those ids,
 * so the ids tie the two halves together. The form turns the callbacks it receives into text lines
 * in a shared log, which a test compares after driving the dialog. Optional hooks let a test run
 * its own code inside some callbacks, and plain fields keep details the log lines leave out.
 */
#pragma once
// Dialog templates and a recording form shared by the forms tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms_src/Form.h"
#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace testdialogs {

constexpr uint32_t kSample = 500;     // edit 1001, default button 1 "OK", button 2 "Cancel", static 1002
constexpr uint32_t kNoCancel = 501;   // edit 1001, default button 1003: no id 1, no id 2
constexpr uint32_t kEmbedded = 502;   // child dialog: static 1201
constexpr uint32_t kResizable = 503;  // edit 1301, list 1302, buttons 1303 and 1304
constexpr uint32_t kControls = 504;   // one control of every wrapped kind

using dlgtemplate::Control;
using dlgtemplate::Dialog;

inline void RegisterTestDialogs() {
    using namespace win;
    // Ids 1 and 2 are the standard IDOK and IDCANCEL of Windows dialogs, so this is the template
    // with both conventional buttons.
    DialogTemplate sample =
        Dialog(kSample, "Sample", 0, 0, 200, 100, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    sample.controls = {
        Control(1001, "edit", "", 10, 10, 100, 14, WS_TABSTOP),
        Control(1002, "static", "Label", 10, 30, 100, 10, SS_LEFT),
        Control(1, "button", "OK", 40, 70, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
        Control(2, "button", "Cancel", 100, 70, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
    };
    RegisterDialogTemplate(sample);

    // Still has a system menu, but no control carries IDCANCEL, so a close request finds no Cancel
    // button to stand for it.
    DialogTemplate noCancel =
        Dialog(kNoCancel, "No cancel", 0, 0, 160, 60, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    noCancel.controls = {
        Control(1001, "edit", "", 10, 10, 100, 14, WS_TABSTOP),
        Control(1003, "button", "Go", 10, 35, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
    };
    RegisterDialogTemplate(noCancel);

    // WS_CHILD in place of WS_POPUP and no caption: it lives inside a parent window, and 100, 40
    // is an offset within that parent.
    DialogTemplate embedded = Dialog(kEmbedded, "", 100, 40, 60, 30, WS_CHILD | WS_VISIBLE);
    embedded.controls = {Control(1201, "static", "Inside", 2, 2, 50, 10, SS_LEFT)};
    RegisterDialogTemplate(embedded);

    // WS_THICKFRAME gives the window a sizing border. The template holds starting positions only;
    // "Move" ends at 140 + 50 = 190, leaving 10 units to the right edge at 200.
    DialogTemplate resizable =
        Dialog(kResizable, "Resizable", 0, 0, 200, 120, WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE);
    resizable.controls = {
        Control(1301, "edit", "", 5, 5, 90, 14, WS_TABSTOP),
        Control(1302, "listbox", "", 5, 25, 90, 60, 0),
        Control(1303, "button", "Move", 140, 100, 50, 14, 0),
        Control(1304, "button", "Fixed", 5, 100, 50, 14, 0),
    };
    RegisterDialogTemplate(resizable);

    DialogTemplate controls =
        Dialog(kControls, "Controls", 0, 0, 300, 260, WS_POPUP | WS_CAPTION | WS_VISIBLE);
    // WS_GROUP on 2011 starts the radio group, which runs on through the controls listed after it.
    // Keep 2011 to 2014 adjacent and in this order, or they stop excluding one another. The three
    // list boxes differ in selection style: single, extended and multiple.
    controls.controls = {
        Control(2001, "button", "Push", 5, 5, 40, 14, BS_PUSHBUTTON),
        Control(2002, "button", "Check", 50, 5, 50, 10, BS_AUTOCHECKBOX),
        Control(2003, "button", "Bitmap check", 105, 5, 50, 10, BS_AUTOCHECKBOX | BS_BITMAP),
        Control(2011, "button", "R1", 5, 20, 30, 10, BS_AUTORADIOBUTTON | WS_GROUP),
        Control(2012, "button", "R2", 40, 20, 30, 10, BS_AUTORADIOBUTTON),
        Control(2013, "button", "R3", 75, 20, 30, 10, BS_AUTORADIOBUTTON),
        Control(2014, "button", "R4", 110, 20, 30, 10, BS_AUTORADIOBUTTON),
        Control(2020, "edit", "", 5, 35, 80, 12, 0),
        Control(2021, "edit", "", 90, 35, 80, 12, ES_PASSWORD),
        Control(2022, "edit", "", 5, 50, 160, 40, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL),
        Control(2023, "edit", "", 175, 35, 60, 12, 0),
        Control(2030, "combobox", "", 5, 95, 80, 60, CBS_DROPDOWNLIST),
        Control(2031, "combobox", "", 90, 95, 80, 60, CBS_DROPDOWN),
        Control(2040, "listbox", "", 5, 112, 60, 40, 0),
        Control(2041, "listbox", "", 70, 112, 60, 40, LBS_EXTENDEDSEL),
        Control(2042, "listbox", "", 135, 112, 60, 40, LBS_MULTIPLESEL),
        Control(2050, "msctls_progress32", "", 5, 158, 100, 8, 0),
        Control(2051, "msctls_updown32", "", 110, 156, 30, 12, 0),
        Control(2052, "msctls_trackbar32", "", 145, 156, 80, 14, 0),
        Control(2053, "msctls_trackbar32", "", 5, 172, 80, 14, 0),
        Control(2054, "ScrollBar", "", 90, 172, 80, 10, 0),
        Control(2060, "static", "", 180, 172, 20, 20, SS_ICON),
        Control(2061, "static", "", 205, 172, 20, 20, SS_BITMAP),
        Control(2070, "SysDateTimePick32", "", 5, 195, 80, 12, DTS_TIMEFORMAT),
        Control(2071, "SysMonthCal32", "", 90, 195, 140, 60, 0),
        Control(2080, "customprogress", "", 200, 5, 90, 12, 0),
        Control(2081, "formcctrl", "", 240, 35, 50, 20, WS_TABSTOP),
    };
    RegisterDialogTemplate(controls);
}

// A form that logs its callbacks into a log that outlives it.
class RecordingForm : public Form {
public:
    // In the initializer the inner name is the parameter and the outer one the member. Form is
    // built first, so a virtual call from its constructor would not reach the overrides below. The
    // log must not be null, as Log dereferences it unchecked.
    RecordingForm(std::shared_ptr<std::vector<std::string>> log, uint32_t dialogId,
                  const ItemDef* const* defs = nullptr, Form* parent = nullptr, bool owned = false)
        : Form(dialogId, defs, parent, owned), log(std::move(log)) {}
    // The caller's share of the log keeps this last line readable after the form is gone.
    ~RecordingForm() override { Log("deleted"); }

    // A set hook replaces Form::Action instead of adding to it, and its result is returned as is.
    bool Action(uint32_t id) override {
        Log("Action " + std::to_string(id));
        if (onAction) return onAction(id);
        return Form::Action(id);
    }
    // Copies what it needs out of the value during the call. Only rows 0 to 63 are probed, so a
    // selection at row 64 or beyond goes unrecorded. A value without a select list leaves the
    // earlier rows in place.
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override {
        Log("ItemChange " + std::to_string(id) + " '" + value.GetText() + "' " + std::to_string(index));
        lastKind = value.GetKind();
        lastInt64 = value.GetInt64();
        if (value.GetSelectList()) {
            selected.clear();
            for (int32_t row = 0; row < 64; ++row)
                if (value.GetSelectList()->IsSelected(row)) selected.push_back(row);
        }
        return acceptChanges;
    }
    // The id is logged as signed, so 0xFFFFFFFF reads "-1", while Action would print 4294967295.
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override {
        Log("ItemSelect " + std::to_string(static_cast<int32_t>(id)) + " " + std::to_string(index) + " " +
            std::to_string(state));
        return true;
    }
    void OnSize() override { Log("OnSize"); }
    // Ticks are counted, not logged, so their timing cannot disturb a log comparison. The count
    // rises first: the hook sees 1 on the first tick.
    void OnTimer() override {
        ++ticks;
        if (onTimer) onTimer();
    }
    // The name tells apart forms that write to one log. It is empty unless a test sets it, which
    // leaves a trailing space in the line.
    bool OnClose() override {
        Log("OnClose " + name);
        return true;
    }
    // Silent unless logFocus is set, so focus moves do not add lines to tests that compare the
    // whole log.
    void ItemFocus(uint32_t id, bool gained) override {
        if (logFocus) Log("ItemFocus " + std::to_string(id) + (gained ? " in" : " out"));
    }
    void OnCloseRefused() override { Log("OnCloseRefused"); }
    void UserMessage(uint32_t w, int32_t l) override {
        Log("UserMessage " + std::to_string(w) + " " + std::to_string(l));
        if (onUserMessage) onUserMessage();
    }
    void Log(const std::string& line) { log->push_back(line); }

    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    int ticks = 0;
    // The answer ItemChange gives; a test clears it to turn changes down.
    bool acceptChanges = true;
    bool logFocus = false;
    uint32_t lastKind = 0;
    int64_t lastInt64 = 0;
    // Selected rows in ascending order, such as {1, 3}, from the latest change that carried a
    // select list.
    std::vector<int32_t> selected;
    std::function<bool(uint32_t)> onAction;
    std::function<void()> onTimer;
    std::function<void()> onUserMessage;
};

inline std::shared_ptr<std::vector<std::string>> NewLog() {
    return std::make_shared<std::vector<std::string>>();
}

}  // namespace testdialogs
