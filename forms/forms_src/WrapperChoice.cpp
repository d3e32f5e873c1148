// Which wrapper a control gets, by window class and style, and the wrapping itself.

#include <strings.h>

#include "forms/forms_src/Cctrl.h"
#include "forms/forms_src/ContainerWrappers.h"
#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/ListViewWrapper.h"
#include "forms/forms_src/SectionWrappers.h"
#include "forms/forms_src/TreeViewWrapper.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

// The class name is compared without regard to case; a null name matches nothing and ends as
// kItem. The style counts for buttons and statics alone, and def, which may be null, for group
// boxes alone.
WrapperKind ChooseWrapper(const char* className, uint32_t style, const ItemDef* def) {
    auto is = [&](const char* name) { return className && strcasecmp(className, name) == 0; };
    if (is("button")) {
        // The button type shares the style word with flag bits, so it is masked out first. A type
        // without a case of its own becomes a push button.
        switch (style & win::BS_TYPEMASK) {
            case win::BS_CHECKBOX:
            case win::BS_AUTOCHECKBOX:
                return WrapperKind::kCheckBtn;
            case win::BS_RADIOBUTTON:
            case win::BS_AUTORADIOBUTTON:
                return WrapperKind::kRadioBtn;
            case win::BS_GROUPBOX:
                // A group box needs its definition to become more than a plain item. The section
                // kinds are tested before the multi-line kind, so a definition that answers to
                // both is a section.
                if (def && (def->IsKind(kSectionTitlesDef) || def->IsKind(kSectionColumnsDef)))
                    return WrapperKind::kScrlSect;
                if (def && def->IsKind(kMultiLineGroupDef)) return WrapperKind::kMultiLineGroup;
                return WrapperKind::kItem;
            default:
                return WrapperKind::kPushBtn;
        }
    }
    if (is("edit")) return WrapperKind::kEdit;
    if (is("static")) {
        switch (style & win::SS_TYPEMASK) {
            case win::SS_BITMAP:
                return WrapperKind::kBmp;
            case win::SS_ICON:
                return WrapperKind::kIcon;
            case win::SS_GRAYFRAME:
                return WrapperKind::kFrame;
            default:
                return WrapperKind::kItem;
        }
    }
    struct Row {
        const char* name;
        WrapperKind kind;
    };
    // These classes map to one wrapper whatever their style. The rows are tried in order after the
    // button, edit and static tests, so a control with no style-dependent choice is added here,
    // together with its case in WrapChildControl.
    static const Row kRows[] = {
        {"SysListView32", WrapperKind::kList},      {"SysDateTimePick32", WrapperKind::kDateTime},
        {"SysMonthCal32", WrapperKind::kCal},       {"ComboBox", WrapperKind::kCombo},
        {"ListBox", WrapperKind::kListBox},         {"msctls_progress32", WrapperKind::kProgress},
        {"msctls_updown32", WrapperKind::kUpDown},  {"SysTabControl32", WrapperKind::kTab},
        {"ToolbarWindow32", WrapperKind::kToolBar}, {"msctls_trackbar32", WrapperKind::kSlider},
        {"SysTreeView32", WrapperKind::kTree},      {"ScrollBar", WrapperKind::kScrlBar},
        {"formcctrl", WrapperKind::kCctrl},         {"customprogress", WrapperKind::kCustomProgress},
    };
    for (const Row& row : kRows)
        if (is(row.name)) return row.kind;
    return WrapperKind::kItem;  // "null", "richedit", "frame", "clsACCELERATOR" and unknown classes
}

// Wraps the controls in two passes over the same list, sections first and then the rest, so the
// result holds the sections before the other items, each group in dialog order. The vector holds
// bare pointers and frees nothing itself.
std::vector<FrmItemType*> WrapDialogControls(win::DialogWindow* dialog, Formintl* form) {
    std::vector<FrmItemType*> items;
    // A copy: a section adds its cells, header and scroll bar to the dialog while it is wrapped.
    std::vector<win::ControlWindow*> controls = dialog->Controls();
    // The sections have to come first: wrapping one changes the dialog's controls, and the second
    // pass then sees which of the listed controls have a sink by now.
    for (bool sections : {true, false})
        for (win::ControlWindow* control : controls) {
            // The choice is worked out from the same class name, style and definition that
            // WrapChildControl uses, so both agree on what a section is. If one of them changes
            // its inputs, the other must follow.
            bool isSection =
                ChooseWrapper(control->ClassName().c_str(), control->Style(),
                              FindItemDef(control->Id(), form->ItemDefs())) == WrapperKind::kScrlSect;
            // Each control matches one of the two passes. One that already has a sink is passed
            // over, so that it does not get a second wrapper on top of the first.
            if (isSection != sections || control->Sink()) continue;
            if (FrmItemType* item = WrapChildControl(control, form)) items.push_back(item);
        }
    return items;
}

// Finds the definition by the control's id and creates the wrapper class that ChooseWrapper names.
// The definition goes to the constructor as found, null included. The new item is not recorded
// here, so whoever calls this must keep the pointer.
FrmItemType* WrapChildControl(win::ControlWindow* control, Formintl* form) {
    uint32_t id = control->Id();
    const ItemDef* def = FindItemDef(id, form->ItemDefs());
    switch (ChooseWrapper(control->ClassName().c_str(), control->Style(), def)) {
        case WrapperKind::kPushBtn:
            return new FrmPushBtnType(form, control, id, def);
        case WrapperKind::kCheckBtn:
            return new FrmCheckBtnType(form, control, id, def);
        case WrapperKind::kRadioBtn:
            return new FrmRadioBtnType(form, control, id, def);
        case WrapperKind::kEdit:
            return new FrmEditType(form, control, id, def);
        case WrapperKind::kCombo:
            return new FrmComboType(form, control, id, def);
        case WrapperKind::kListBox:
            return new FrmListBoxType(form, control, id, def);
        case WrapperKind::kProgress:
            return new FrmProgressType(form, control, id, def);
        case WrapperKind::kUpDown:
            return new FrmUpDownType(form, control, id, def);
        case WrapperKind::kSlider:
            return new FrmSliderType(form, control, id, def);
        case WrapperKind::kScrlBar:
            return new FrmScrlBarType(form, control, id, def);
        case WrapperKind::kIcon:
            return new FrmIconType(form, control, id, def);
        case WrapperKind::kBmp:
            return new FrmBmpType(form, control, id, def);
        case WrapperKind::kDateTime:
            return new FrmDateTimeType(form, control, id, def);
        case WrapperKind::kCal:
            return new FrmCalType(form, control, id, def);
        case WrapperKind::kCctrl:
            return new FrmCctrlType(form, control, id, def);
        case WrapperKind::kCustomProgress:
            return new FrmCustomProgressType(form, control, id, def);
        case WrapperKind::kList:
            return new FrmListType(form, control, id, def);
        case WrapperKind::kTree:
            return new FrmTreeType(form, control, id, def);
        case WrapperKind::kScrlSect:
            return new FrmScrlSectType(form, control, id, def);
        case WrapperKind::kMultiLineGroup:
            return new FrmMultiLineGroupType(form, control, id, def);
        case WrapperKind::kTab:
            return new FrmTabType(form, control, id, def);
        case WrapperKind::kFrame:
            return new FrmFrameType(form, control, id, def);
        case WrapperKind::kToolBar:
            return new FrmToolBarType(form, control, id, def);
        // kItem ends here. A kind added to WrapperKind without a case would end here too and get
        // the base class, which compiles but lacks the control's own handling.
        default:
            return new FrmItemType(form, control, id, def);
    }
}
