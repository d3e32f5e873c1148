/*
 * Lays out the main window, the two status dialogs and the two address-list dialogs, and holds the
 * item tables of the main and progress dialogs. RegisterUploadTemplates builds the templates once;
 * StatusDialog and AddressListDialog each serve two dialogs that differ in little more than id and
 * wording. Controls and item tables are tied together by the numeric ids alone, so an id changed
 * in one place must be changed in the other. The tables are file-level constants, so the pointers
 * handed out stay valid while the program runs.
 */
#include "Trelvo/MainTemplates.h"

#include <mutex>

#include "Trelvo/UploadMainForm.h"
#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

using dlgtemplate::Control;
using dlgtemplate::Hidden;

constexpr uint32_t kMainButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr uint32_t kMainStaticId = 0xFFFF;

DialogTemplate MainTemplate() {
    DialogTemplate t;
    t.id = kMainDialogId;
    t.caption = "Trelvo";
    // Wide enough for the four methods in one row and for a job's failure line, such as a time-out,
    // whole in the log; with its title bar the window fits a 1024x600 screen.
    t.cx = 350;
    t.cy = 340;
    // WS_THICKFRAME lets the user resize the window, which is what gives the anchors in kMainDefs
    // their use.
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE;
    // WS_GROUP on the first radio button opens the group in which Windows clears the other
    // automatic radio buttons when one is picked, so that button has to stay ahead of the other
    // three. The columns share their edges: three buttons of 108 with gaps of 6 run from 7 to 343,
    // just as the group boxes do (7 + 336). The escaped bytes in the "Copy to File" caption are
    // the UTF-8 form of the ellipsis character.
    t.controls = {
        Control(1193, "button", "Communication Method", 7, 5, 336, 103, BS_GROUPBOX),
        Control(kIdRadioSerial, "button", "Local Comm Port", 15, 17, 70, 10, BS_AUTORADIOBUTTON | WS_GROUP),
        Control(kIdRadioGateway, "button", "Ethernet Gateway", 90, 17, 75, 10, BS_AUTORADIOBUTTON),
        // The server gateway, offered more seldom, comes last, so that no gap stays where it is hidden.
        Hidden(kIdRadioServerGateway, "button", "Server Gateway", 260, 17, 78, 10, BS_AUTORADIOBUTTON),
        Hidden(kIdRadioNetworkController, "button", "", 170, 17, 85, 10, BS_AUTORADIOBUTTON),
        Hidden(kIdPlaceholder, "button", "", 10, 29, 249, 76, BS_GROUPBOX),
        Control(1411, "button", "Devices", 7, 111, 336, 39, BS_GROUPBOX),
        Control(kMainStaticId, "static", "Enter Modbus device addresses. For example: 1,3,5-12", 14, 121, 321,
                8, SS_LEFT),
        Control(kIdAddressList, "edit", "", 14, 131, 322, 13, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP),
        Control(kIdScan, "button", "Scan", 7, 155, 108, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
        Control(kIdUpload, "button", "Upload Program...", 121, 155, 108, 14, kMainButton),
        Control(kIdResetDevice, "button", "Reset Device...", 235, 155, 108, 14, kMainButton),
        Control(kIdResetNV, "button", "Reset Non-Volatiles To Defaults...", 7, 173, 222, 14, kMainButton),
        Control(kIdSetClock, "button", "Set Clock...", 235, 173, 108, 14, kMainButton),
        Control(kIdModbusParameters, "button", "Set Modbus Parameters...", 7, 191, 141, 14, kMainButton),
        Control(kIdReadNV, "button", "Read Non-Volatiles...", 154, 191, 189, 14, kMainButton),
        Control(kIdWriteNV, "button", "Write Non-Volatiles...", 154, 209, 189, 20,
                kMainButton | BS_MULTILINE),
        Control(1192, "button", "Log", 7, 233, 336, 81, BS_GROUPBOX),
        Control(kIdLogPane, "edit", "", 13, 244, 324, 64,
                ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY | WS_VSCROLL | WS_HSCROLL |
                    WS_BORDER),
        Control(kIdCopyLog, "button", "Copy to File\xE2\x80\xA6", 273, 319, 70, 14, kMainButton),
        Hidden(kIdCancel, "button", "Cancel", 0, 0, 1, 1, kMainButton),
    };
    return t;
}

// Without WS_SYSMENU the title bar has no close box, so the user ends the work with "Stop", which
// carries the cancel id. The button is centred: 75 + 50 + 75 gives the width of 200.
DialogTemplate StatusDialog(uint32_t id, const char* caption) {
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.cx = 200;
    t.cy = 58;
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE;
    t.controls = {
        Control(1196, "static", "", 7, 7, 186, 10, SS_LEFT),
        Control(1003, "msctls_progress32", "", 7, 20, 186, 10, 0),
        Control(kIdCancel, "button", "Stop", 75, 37, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
    };
    return t;
}

// The 91 taken off the width is the left edge of the buttons, 84, plus a right margin of 7. A
// width of 160 gives buttons of 69 units ending at 153, and 210 gives 119 ending at 203. The
// subtraction is done in int, hence the cast back to int16_t.
DialogTemplate AddressListDialog(uint32_t id, const char* caption, const char* startText, int16_t width) {
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.cx = width;
    t.cy = 176;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.controls = {
        Control(kMainStaticId, "button", "Addresses", 7, 5, 70, 164, BS_GROUPBOX),
        Control(1004, "ListBox", "", 13, 16, 58, 148, LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
        Control(1112, "button", startText, 84, 10, static_cast<int16_t>(width - 91), 14,
                BS_DEFPUSHBUTTON | WS_TABSTOP),
        Control(kIdCancel, "button", "Cancel", 84, 28, static_cast<int16_t>(width - 91), 14, kMainButton),
    };
    return t;
}

// The anchors say how a control follows a change of the window size. The Log box (1192) stretches
// both ways and so takes up added height, while the "Communication Method" and "Devices" boxes
// (1193, 1411) stretch in width alone.
const AnyItemDef kMain1406(1406, kAnchorMoveRight);
const AnyItemDef kMain1409(1409, kAnchorStretchWidth);
const AnyItemDef kMain1193(1193, kAnchorStretchWidth);
const AnyItemDef kMain1411(1411, kAnchorStretchWidth);
const AnyItemDef kMain1192(1192, kAnchorStretchHeight | kAnchorStretchWidth);
const AnyItemDef kMain1003(1003, kAnchorStretchWidth);
const AnyItemDef kMain1158(1158, kAnchorMoveRight);
const AnyItemDef kMain1408(1408, kAnchorStretchHeight | kAnchorStretchWidth);
const AnyItemDef kMain1163(1163, kAnchorMoveRight);
const AnyItemDef kMain1002(1002, kAnchorMoveRight);
const AnyItemDef kMain1004(1004, kAnchorMoveRight);
const AnyItemDef kMain1007(1007, kAnchorMoveRight);
const AnyItemDef kMain1164(1164, kAnchorMoveRight);
const AnyItemDef kMain1165(1165, kAnchorMoveRight);
const AnyItemDef kMain1006(1006, kAnchorMoveDown | kAnchorMoveRight);
const AnyItemDef kMain1162(1162, kAnchorMoveRight);
// The table carries no count: the null entry ends it, so new items go in before that.
const ItemDef* const kMainDefs[] = {&kMain1406, &kMain1409, &kMain1193, &kMain1411, &kMain1192, &kMain1003,
                                    &kMain1158, &kMain1408, &kMain1163, &kMain1002, &kMain1004, &kMain1007,
                                    &kMain1164, &kMain1165, &kMain1006, &kMain1162, nullptr};

// 1003 is the bar in StatusDialog. The main table has a 1003 as well; ids need to be unique only
// within one dialog.
const ProgressItemDef kProgressBar(1003, 0, 100, 1, 0);
const ItemDef* const kProgressDefs[] = {&kProgressBar, nullptr};

}  // namespace

void RegisterUploadTemplates() {
    // JobDialog's constructor calls this function too, so it can run many times. With call_once, a
    // caller on another thread also waits until the first registration is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(MainTemplate());
        RegisterDialogTemplate(StatusDialog(kScanningDialogId, "Scanning Dialog"));
        RegisterDialogTemplate(StatusDialog(kProgressDialogId, ""));
        // The width follows the longest caption: "Reset Non-Volatiles To Defaults" on the button
        // below needs 210 where this one manages with 160.
        RegisterDialogTemplate(AddressListDialog(kDevResetDialogId, "Reset Device", "Reset Device(s)", 160));
        RegisterDialogTemplate(AddressListDialog(kClearNVDialogId, "Reset Non-Volatiles To Defaults",
                                                 "Reset Non-Volatiles To Defaults", 210));
    });
}

const ItemDef* const* MainDialogItemDefs() {
    return kMainDefs;
}
const ItemDef* const* ProgressDialogItemDefs() {
    return kProgressDefs;
}
