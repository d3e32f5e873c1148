/*
 * Describes the three upload dialogs in code and registers them under their dialog ids. Each
 * template function fills in size, style and controls, and RegisterProgramUploadTemplates hands
 * the results to the forms library. Two of the dialogs also have a list of item definitions for
 * controls that need more than the template says; the accessors return these static lists.
 */
#include "Trelvo/ProgramUploadTemplates.h"

#include <mutex>

#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

using dlgtemplate::Control;
using dlgtemplate::Hidden;

constexpr uint32_t kUploadButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr uint32_t kDefaultButton = BS_DEFPUSHBUTTON | WS_TABSTOP;
// Shared by labels and group boxes that no code addresses, so it identifies no single control.
constexpr uint32_t kUploadStaticId = 0xFFFF;
// The value of IDCANCEL in Win32, which Esc and a dialog's close box send.
constexpr uint32_t kUploadCancelId = 2;

// Cancel is hidden here, and the caption's close box remains as the visible way out. The combo box
// height of 120 includes its dropped-down list. The address list uses extended selection, so
// several devices can be chosen in one go.
DialogTemplate UploadsInfoTemplate() {
    DialogTemplate t;
    t.id = kUploadsInfoDialogId;
    t.caption = "Device Program to Upload";
    t.cx = 232;
    t.cy = 186;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.controls = {
        Control(kIdProgramFileGroup, "button", "", 7, 5, 218, 50, BS_GROUPBOX),
        Control(kUploadStaticId, "static", "Device \n Type:", 14, 18, 30, 18, SS_LEFT),
        Control(kIdDeviceCombo, "ComboBox", "", 46, 18, 172, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
        Control(kIdLoadProgramFile, "button", "Load Program File ...", 46, 36, 100, 14, kUploadButton),
        Control(kUploadStaticId, "button", "Addresses", 7, 60, 70, 119, BS_GROUPBOX),
        Control(kIdUploadAddresses, "ListBox", "", 13, 71, 58, 103,
                LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
        Control(kIdUploadStart, "button", "Upload Program", 84, 66, 90, 14, kDefaultButton),
        Hidden(kUploadCancelId, "button", "Cancel", 84, 84, 90, 14, kUploadButton),
    };
    return t;
}

DialogTemplate ProjectFileTemplate() {
    DialogTemplate t;
    t.id = kProjectFileDialogId;
    t.caption = "Select Program File";
    t.cx = 280;
    t.cy = 66;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.controls = {
        Control(kUploadStaticId, "button", "Program File", 7, 5, 266, 34, BS_GROUPBOX),
        Control(kIdProgramFilePath, "edit", "", 14, 18, 196, 13, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP),
        Control(kIdLoadProgramFile, "button", "Browse ...", 216, 17, 50, 14, kUploadButton),
        Control(kIdUploadStart, "button", "Load File", 162, 45, 54, 14, kDefaultButton),
        Control(kUploadCancelId, "button", "Cancel", 219, 45, 54, 14, kUploadButton),
    };
    return t;
}

// Without WS_SYSMENU there is no close box, which leaves "Abort" as the only visible way out. It
// is also the default button, so Enter presses it.
DialogTemplate ProgUploadTemplate() {
    DialogTemplate t;
    t.id = kProgUploadDialogId;
    t.caption = "Program Upload";
    t.cx = 200;
    t.cy = 58;
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    t.controls = {
        Control(kIdPageStatus, "static", "", 7, 7, 186, 10, SS_LEFT),
        Control(kIdPageBar, "customprogress", "", 7, 20, 186, 10, 0),
        Control(kIdAbortUpload, "button", "Abort", 75, 37, 50, 14, kDefaultButton),
        Hidden(kUploadCancelId, "button", "Cancel", 0, 0, 1, 1, kUploadButton),
    };
    return t;
}

const ProgressItemDef kPageBar(kIdPageBar, 0, 100, 1, 0);
// The list carries no length: the null entry ends it and must stay last.
const ItemDef* const kProgUploadDefs[] = {&kPageBar, nullptr};
// A path typed or pasted counts at once: "Load File" follows the field, not only "Browse ...".
const EditItemDef kPathCommitsEachChange(kIdProgramFilePath, 1, 0);
const ItemDef* const kProjectFileDefs[] = {&kPathCommitsEachChange, nullptr};

}  // namespace

void RegisterProgramUploadTemplates() {
    // A thread that calls while another is still registering waits in call_once, so the templates
    // are registered whenever this returns.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDialogTemplate(UploadsInfoTemplate());
        RegisterDialogTemplate(ProjectFileTemplate());
        RegisterDialogTemplate(ProgUploadTemplate());
    });
}

const ItemDef* const* ProgUploadItemDefs() {
    return kProgUploadDefs;
}

const ItemDef* const* ProjectFileItemDefs() {
    return kProjectFileDefs;
}
