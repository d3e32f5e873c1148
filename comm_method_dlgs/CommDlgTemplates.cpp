/*
 * Builds the templates of the four child dialogs in code and registers them once per process.
 * ChildDialog lays down the common frame with the icon, and each builder appends its own controls;
 * the server gateway's starts from the gateway's. The CommDlgBase constructor triggers the
 * registration before its form is created from a dialog id. Control ids here must equal the
 * constants by which the dialog classes set and read their items, so a change on one side needs
 * the same change on the other.
 */
#include <mutex>

#include "comm_method_dlgs/CommDlgItemDefs.h"
#include "comm_method_dlgs/CommPortDefDlg.h"
#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

using dlgtemplate::Control;

// A child dialog without border or caption, hidden until the main dialog shows it.
DialogTemplate ChildDialog(uint32_t id, int16_t cx, int16_t cy) {
    DialogTemplate t;
    t.id = id;
    t.cx = cx;
    t.cy = cy;
    // Leaving out WS_VISIBLE is what keeps the dialog hidden at first. DS_CONTROL lets it work as
    // a part of its parent, so that Tab moves through the controls of both.
    t.style = WS_CHILD | DS_CONTROL;
    t.fontFace = "MS Shell Dlg";
    // The method's icon goes here.
    t.controls.push_back(Control(kCommDlgIconId, "static", "", 7, 7, 20, 20, SS_ICON));
    return t;
}

// A drop list allows picking but no typing, which suits handlers that work from the index of the
// chosen entry. The height of 89 given to these combo boxes includes the opened list.
constexpr uint32_t kDropList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
// ES_AUTOHSCROLL lets a text grow longer than the visible width of its edit.
constexpr uint32_t kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Ids need to be unique only within one dialog: 1136 is the port list here and the port edit in
// KirrelTemplate.
DialogTemplate SerialTemplate() {
    DialogTemplate t = ChildDialog(kSerialDlgId, 330, 58);
    t.controls.insert(t.controls.end(), {
                                            Control(1137, "static", "Comm Port", 34, 17, 37, 8, SS_LEFT),
                                            Control(1136, "ComboBox", "", 32, 28, 81, 89, kDropList),
                                            Control(1018, "static", "Baud rate", 122, 17, 42, 8, SS_LEFT),
                                            Control(1017, "ComboBox", "", 118, 28, 79, 89, kDropList),
                                            Control(1019, "static", "Parity", 205, 17, 42, 8, SS_LEFT),
                                            Control(1060, "ComboBox", "", 201, 28, 45, 89, kDropList),
                                        });
    return t;
}

// The height is a parameter because the server gateway needs room for a second row: 58 without it,
// 82 with it.
DialogTemplate GatewayTemplate(uint32_t id, int16_t cy) {
    DialogTemplate t = ChildDialog(id, 250, cy);
    t.controls.insert(t.controls.end(),
                      {
                          Control(1020, "static", "IP Address or DNS", 36, 16, 60, 8, SS_LEFT),
                          Control(1002, "edit", "", 34, 26, 156, 14, kEdit),
                          Control(1019, "static", "TCP Port", 196, 15, 30, 8, SS_LEFT),
                          Control(1196, "edit", "", 195, 26, 36, 14, kEdit),
                      });
    return t;
}

// The gateway's edits end at y 40 (26 + 14), so the second row's labels start at 43 and its lowest
// edit ends at 69 (55 + 14), inside the height of 82.
DialogTemplate ServerGatewayTemplate() {
    DialogTemplate t = GatewayTemplate(kServerGatewayDlgId, 82);
    t.controls.insert(t.controls.end(), {
                                            Control(1032, "static", "User Name", 35, 43, 36, 10, SS_LEFT),
                                            Control(1030, "edit", "", 33, 55, 68, 14, kEdit),
                                            Control(1033, "static", "Password", 105, 43, 32, 8, SS_LEFT),
                                            Control(1401, "edit", "", 103, 55, 68, 14, kEdit | ES_PASSWORD),
                                            Control(1034, "static", "Network ID", 179, 43, 39, 8, SS_LEFT),
                                            Control(1036, "edit", "", 177, 54, 34, 14, kEdit),
                                        });
    return t;
}

// Address (1332) and connect name (1333) both sit at x 88, y 14, and their labels overlap too;
// CommDlgKirrelE::ShowValues shows one pair at a time. The check box 1050 has no caption of its
// own, so the static 1052 beside it carries the text.
DialogTemplate KirrelTemplate() {
    DialogTemplate t = ChildDialog(kKirrelDlgId, 255, 75);
    t.controls.insert(t.controls.end(),
                      {
                          Control(1051, "static", "IP Address:", 44, 14, 38, 8, SS_LEFT),
                          Control(1332, "edit", "", 88, 14, 93, 14, kEdit),
                          Control(1053, "static", "Connect Name:", 29, 16, 53, 11, SS_RIGHT),
                          Control(1333, "edit", "", 88, 14, 94, 14, kEdit),
                          Control(1023, "button", "Find", 183, 14, 20, 15, BS_PUSHBUTTON | WS_TABSTOP),
                          Control(1050, "button", "", 219, 16, 10, 11, BS_AUTOCHECKBOX | WS_TABSTOP),
                          Control(1052, "static", "Cloud Connect", 203, 30, 48, 8, SS_LEFT),
                          Control(1055, "static", "Port:", 64, 33, 18, 8, SS_LEFT),
                          Control(1136, "edit", "", 88, 28, 50, 14, kEdit),
                          Control(1083, "static", "Password:", 49, 46, 33, 8, SS_LEFT),
                          Control(1401, "edit", "", 88, 43, 114, 14, kEdit | ES_PASSWORD),
                      });
    return t;
}

// Each table holds the form's own entry and ends with a null pointer. The objects live as long as
// the program, so the pointers handed out below stay valid.
const FormItemDef kSerialFormDef(kSerialDlgId, 0, 0, 0);
const ItemDef* const kSerialDefs[] = {&kSerialFormDef, nullptr};
const FormItemDef kGatewayFormDef(kGatewayDlgId, 0, 0, 0);
const ItemDef* const kGatewayDefs[] = {&kGatewayFormDef, nullptr};
const FormItemDef kServerGatewayFormDef(kServerGatewayDlgId, 0, 0, 0);
const ItemDef* const kServerGatewayDefs[] = {&kServerGatewayFormDef, nullptr};

}  // namespace

// Runs for each child dialog that is built, but only the first call registers; a call from another
// thread at the same time waits until that is done.
void RegisterCommDlgTemplates() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(SerialTemplate());
        RegisterDialogTemplate(GatewayTemplate(kGatewayDlgId, 58));
        RegisterDialogTemplate(ServerGatewayTemplate());
        RegisterDialogTemplate(KirrelTemplate());
    });
}

const ItemDef* const* SerialDlgItemDefs() {
    return kSerialDefs;
}
const ItemDef* const* GatewayDlgItemDefs() {
    return kGatewayDefs;
}
const ItemDef* const* ServerGatewayDlgItemDefs() {
    return kServerGatewayDefs;
}
