/*
 * Describes the four job dialogs as data and supplies the option texts of combo 1059. Each
 * template function takes its frame from JobDialogTemplate and adds its controls, and
 * RegisterJobTemplates hands the results over under their dialog ids. That has to happen before a
 * form is created with one of these ids, which the JobDialog constructor sees to. The option texts
 * and item tables sit in function-local statics, because callers receive bare pointers into them.
 */
#include "Trelvo/JobTemplates.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

using dlgtemplate::Control;

constexpr uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr uint32_t kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;
// The Windows convention for controls that no code looks up, so many group boxes and labels can
// share the one id.
constexpr uint32_t kStaticId = 0xFFFF;
constexpr uint32_t kDropList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// LBS_EXTENDEDSEL lets the user select several rows with Shift and Ctrl.
constexpr uint32_t kMultiList = LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
constexpr uint32_t kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// The style leaves out WS_VISIBLE, so the window does not appear on creation; RunJobDialog shows
// it explicitly once the form is built.
DialogTemplate JobDialogTemplate(uint32_t id, const char* caption, int16_t cx, int16_t cy) {
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.cx = cx;
    t.cy = cy;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    return t;
}

// This list lacks the LBS_EXTENDEDSEL of kMultiList, so one row can be selected at a time. Its id
// 1004 has to stay equal to kJobAddressListId, under which JobDialog fills the rows.
DialogTemplate ReadNVTemplate() {
    DialogTemplate t = JobDialogTemplate(kReadNVDialogId, "Read Non-Volatiles", 180, 176);
    t.controls = {
        Control(kStaticId, "button", "Addresses", 7, 5, 70, 164, BS_GROUPBOX),
        Control(1004, "ListBox", "", 13, 16, 58, 148, WS_VSCROLL | WS_BORDER | WS_TABSTOP),
        Control(1112, "button", "Read Non-Volatiles", 84, 10, 89, 14, kDefault),
        Control(2, "button", "Cancel", 84, 28, 89, 14, kButton),
    };
    return t;
}

DialogTemplate WriteNVTemplate() {
    DialogTemplate t = JobDialogTemplate(kWriteNVDialogId, "Write Non-Volatiles", 260, 176);
    t.controls = {
        Control(kStaticId, "button", "Address", 7, 5, 70, 164, BS_GROUPBOX),
        Control(1004, "ListBox", "", 13, 16, 58, 148, kMultiList),
        Control(kStaticId, "button", "Program File", 84, 5, 169, 36, BS_GROUPBOX),
        Control(1407, "edit", "", 90, 18, 110, 13, kEdit),
        Control(1406, "button", "Browse...", 204, 18, 44, 13, kButton),
        Control(1112, "button", "Write Non-Volatiles", 84, 48, 169, 14, kDefault),
        Control(2, "button", "Cancel", 84, 66, 169, 14, kButton),
    };
    return t;
}

// In the Apply caption the doubled ampersand shows as a single one, since a lone one would mark a
// shortcut letter. The line break in the same caption takes effect through BS_MULTILINE.
DialogTemplate DateTimeTemplate() {
    DialogTemplate t = JobDialogTemplate(kDateTimeDialogId, "Device Date and Time", 241, 232);
    t.controls = {
        Control(kStaticId, "button", "Address", 7, 5, 70, 190, BS_GROUPBOX),
        Control(1004, "ListBox", "", 13, 16, 58, 174, kMultiList),
        Control(kStaticId, "button", "Date and Time", 84, 5, 150, 190, BS_GROUPBOX),
        Control(1424, "SysMonthCal32", "", 90, 16, 138, 100, WS_TABSTOP),
        Control(1422, "SysDateTimePick32", "", 90, 121, 138, 20, DTS_TIMEFORMAT | WS_TABSTOP),
        Control(5, "button", "Read My Computer's Time", 90, 150, 138, 14, kButton),
        Control(4, "button", "Read Device Clock", 90, 170, 138, 14, kButton),
        Control(3, "button", "Apply Time && Date \n to Device Clock(s)", 7, 203, 150, 22,
                kDefault | BS_MULTILINE),
        Control(2, "button", "Cancel", 164, 207, 70, 14, kButton),
    };
    return t;
}

// The height of a drop-down combo includes its opened list, which is why 1059 has 120 units in a
// row of 14-unit buttons. The two labels and the edits 1005 and 1006 read as one phrase, "Dev (..)
// Set To -> ..", so they have to move together.
DialogTemplate ModbusParamsTemplate() {
    DialogTemplate t = JobDialogTemplate(kModbusParamsDialogId, "Set Device(s)  Modbus Parameters", 281, 210);
    t.controls = {
        Control(kStaticId, "button", "Addresses", 7, 5, 70, 180, BS_GROUPBOX),
        Control(1004, "ListBox", "", 13, 16, 58, 164, kMultiList),
        Control(kStaticId, "button", " Modbus Parameters", 84, 5, 190, 180, BS_GROUPBOX),
        Control(kStaticId, "button", "Comm Settings", 90, 16, 178, 56, BS_GROUPBOX),
        Control(1058, "ComboBox", "", 96, 28, 50, 60, kDropList),
        Control(1057, "ComboBox", "", 150, 28, 55, 80, kDropList),
        Control(1060, "ComboBox", "", 209, 28, 53, 60, kDropList),
        Control(1011, "button", "Apply Settings", 96, 50, 166, 14, kDefault),
        Control(kStaticId, "button", "Device Address", 90, 76, 178, 42, BS_GROUPBOX),
        Control(kStaticId, "static", "Dev (", 96, 93, 18, 8, SS_LEFT),
        Control(1005, "edit", "", 114, 91, 24, 12, kEdit),
        Control(kStaticId, "static", ")  Set To ->", 140, 93, 40, 8, SS_LEFT),
        Control(1006, "edit", "", 182, 91, 24, 12, kEdit),
        Control(1012, "button", "Change Address", 210, 90, 54, 14, kButton),
        Control(kStaticId, "button", "COM2 Address", 90, 122, 178, 56, BS_GROUPBOX),
        Control(1014, "button", "Read", 96, 136, 50, 14, kButton),
        Control(1059, "ComboBox", "", 150, 136, 112, 120, kDropList),
        Control(1013, "button", "Apply Address", 96, 157, 166, 14, kButton),
        Control(2, "button", "Cancel", 204, 190, 70, 14, kButton),
    };
    return t;
}

// The option texts and the null that ends the list.
const std::array<const char*, 34>& Com2OptionTexts() {
    static const std::array<std::string, 33> texts = [] {
        std::array<std::string, 33> made;
        made[0] = "Same As(COM1)";
        // The number in the text equals the option index: option 5 reads "Fixed at (5)".
        for (int n = 1; n <= 32; ++n) made[static_cast<size_t>(n)] = "Fixed at (" + std::to_string(n) + ")";
        return made;
    }();
    // One slot longer than the texts: the braces set all 34 entries to null and the loop fills 0
    // to 32, so entry 33 stays null as the end mark. The pointers stay valid because the strings
    // they point into are static too.
    static const std::array<const char*, 34> pointers = [] {
        std::array<const char*, 34> made{};
        for (size_t i = 0; i < texts.size(); ++i) made[i] = texts[i].c_str();
        return made;
    }();
    return pointers;
}

}  // namespace

void RegisterJobTemplates() {
    // Each job dialog's constructor calls this, so the flag keeps a second dialog from registering
    // the templates again.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(ReadNVTemplate());
        RegisterDialogTemplate(WriteNVTemplate());
        RegisterDialogTemplate(DateTimeTemplate());
        RegisterDialogTemplate(ModbusParamsTemplate());
    });
}

const ItemDef* const* ModbusParamsItemDefs() {
    // The id must match the combo in ModbusParamsTemplate, or the options would have no control to
    // go to.
    static const ComboItemDef options(1059, Com2OptionTexts().data(), 0);
    static const ItemDef* const defs[] = {&options, nullptr};
    return defs;
}

const char* Com2OptionText(int32_t option) {
    // The upper bound matters even though the array has an entry 33: that one is the null end
    // mark, so option 33 gives "" instead of a null pointer.
    return option >= 0 && option <= 32 ? Com2OptionTexts()[static_cast<size_t>(option)] : "";
}
