/*
 * Builds the layouts of the error and selection dialogs in code and registers them under their
 * ids. Both dialog constructors call the registration before they pass an id to Form, so the
 * layouts are there by then. The item table gives the anchors of the selection dialog's controls.
 */
#include "common_dlgs/CommonDlgTemplates.h"

#include <mutex>

#include "common_dlgs/ErrorDialog.h"
#include "common_dlgs/NameListDlg.h"
#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

using dlgtemplate::Control;

DialogTemplate ErrorTemplate() {
    DialogTemplate t;
    t.id = kErrorDialogId;
    t.caption = "Error.";
    t.cx = 217;
    t.cy = 69;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t.fontFace = "MS Sans Serif";
    t.controls = {
        Control(kErrorDialogTextId, "static", "Static", 7, 7, 203, 38, SS_LEFT),
        Control(2, "button", "Ok", 160, 48, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP),
    };
    return t;
}

// The list ends at y 3 + 66 = 69 and the buttons fill 72 to 82 of the 83 units. WS_THICKFRAME lets
// the user resize the dialog, hence the anchors below.
DialogTemplate NameListTemplate() {
    DialogTemplate t;
    t.id = kNameListDialogId;
    t.cx = 120;
    t.cy = 83;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE;
    t.fontFace = "Microsoft Sans Serif";
    t.controls = {
        Control(kNameListListId, "ListBox", "", 4, 3, 113, 66, WS_VSCROLL | WS_TABSTOP),
        Control(kNameListSelectId, "button", "Select", 4, 72, 39, 10, BS_PUSHBUTTON | WS_TABSTOP),
        Control(kNameListNoneId, "button", "None (clear)", 43, 72, 45, 10, BS_PUSHBUTTON | WS_TABSTOP),
        Control(kNameListCancelId, "button", "Cancel", 89, 72, 28, 10, BS_PUSHBUTTON | WS_TABSTOP),
    };
    return t;
}

const AnyItemDef kListDef(kNameListListId, kAnchorStretchHeight | kAnchorStretchWidth);
const AnyItemDef kSelectDef(kNameListSelectId, kAnchorMoveDown);
const AnyItemDef kNoneDef(kNameListNoneId, kAnchorMoveDown);
const AnyItemDef kCancelDef(1023, kAnchorMoveDown | kAnchorMoveRight);
// The null entry marks the end, since the table is handed out without a count.
const ItemDef* const kNameListDefs[] = {&kListDef, &kSelectDef, &kNoneDef, &kCancelDef, nullptr};

}  // namespace

void RegisterCommonDlgTemplates() {
    static std::once_flag once;
    // Concurrent first callers wait here until both templates are in; if a registration throws,
    // the next call tries again.
    std::call_once(once, [] {
        RegisterDialogTemplate(ErrorTemplate());
        RegisterDialogTemplate(NameListTemplate());
    });
}

const ItemDef* const* NameListItemDefs() {
    return kNameListDefs;
}
