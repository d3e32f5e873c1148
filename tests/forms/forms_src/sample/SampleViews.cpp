/*
 * Builds and fills a dialog for trying out the richer controls by hand, and prints commands and
 * selections to standard output. The templates have to be registered before a ViewsForm is
 * constructed, because the constructor opens the dialog by its id and fills the controls straight
 * away. Defs supplies the base class with the definitions that give the controls their columns,
 * tab pages, buttons and anchoring. After that the form is driven by its Action and ItemSelect
 * callbacks.
 */
#include "tests/forms/forms_src/sample/SampleViews.h"

#include <cstdio>

#include "forms/forms_src/TreeControl.h"
#include "forms/window/Resources.h"
#include "forms/window/TemplateControls.h"
#include "forms/window/WinDefs.h"

namespace sample {
namespace {

constexpr uint32_t kPageDevices = 111;
constexpr uint32_t kPageNotes = 112;
constexpr uint32_t kToolBar = 1100;
constexpr uint32_t kDevices = 1101;
constexpr uint32_t kTree = 1102;
constexpr uint32_t kTabs = 1103;
constexpr uint32_t kAddress = 1111;
constexpr uint32_t kScan = 1112;

// The tables carry no counts: an all-zero button, a nullptr and a 0 end them, so new entries go
// before those.
const ToolButton kButtons[] = {{1, 0, 501, 0}, {1, 1, 502, 1}, {2, 2, 503, 2}, {0, 0, 0, 0}};
const ToolButton* const kSets[] = {kButtons, nullptr};
const uint32_t kPages[] = {kPageDevices, kPageNotes, 0};

}  // namespace

void RegisterViewsDialogs() {
    using namespace win;
    using dlgtemplate::Control;
    using dlgtemplate::Dialog;
    RegisterDialogTemplate(
        Dialog(kViewsDialog, "Controls", 0, 0, 330, 220,
               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE,
               {
                   Control(kToolBar, "ToolbarWindow32", "", 0, 0, 330, 14, 0),
                   Control(kDevices, "SysListView32", "", 5, 18, 320, 70, LVS_REPORT | WS_TABSTOP),
                   Control(kTree, "SysTreeView32", "", 5, 93, 120, 102, WS_TABSTOP),
                   Control(kTabs, "SysTabControl32", "", 130, 93, 195, 102, WS_TABSTOP),
                   Control(IDCANCEL, "button", "Close", 275, 200, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
               }));
    RegisterDialogTemplate(
        Dialog(kPageDevices, "", 0, 0, 180, 80, WS_CHILD | WS_VISIBLE,
               {
                   Control(1110, "static", "Addresses:", 5, 7, 40, 10, SS_LEFT),
                   Control(kAddress, "edit", "1,3,5-12", 50, 5, 80, 12, WS_TABSTOP),
                   Control(kScan, "button", "Scan", 135, 5, 40, 14, BS_PUSHBUTTON | WS_TABSTOP),
               }));
    // Unlike the devices page, this one lacks WS_VISIBLE, so the two pages, which share the tab
    // area, do not both start out shown.
    RegisterDialogTemplate(
        Dialog(kPageNotes, "", 0, 0, 180, 80, WS_CHILD,
               {Control(1120, "static", "Notes about the selected device.", 5, 5, 170, 20, SS_LEFT)}));
}

ViewsForm::ViewsForm() : Form(kViewsDialog, Defs()) {
    const char* rows[] = {"1\tBoiler controller\tV3.14", "3\tRoom unit\tV2.02", "4\tI/O module\tV1.10"};
    // Index -2 appends a row, and the tabs split its text over the three columns named in Defs.
    for (const char* row : rows) SetItemText(kDevices, row, -2);
    auto* tree = static_cast<TreeControl*>(GetItemExtension(kTree, 0));
    struct Node {
        std::initializer_list<int32_t> path;
        const char* text;
    };
    const Node nodes[] = {{{0}, "Plant"},
                          {{0, 0}, "Controller 1"},
                          {{0, 0, 0}, "RS-485 line"},
                          {{0, 0, 0, 0}, "Boiler"},
                          {{0, 1}, "Controller 2"}};
    // A path gives the position at each level, so {0, 1} is the second child of the first root.
    // Parents come before their children in the table, and the nodes are expanded once all are
    // inserted.
    for (const Node& node : nodes) {
        TreePath path;
        for (int32_t level : node.path) path.Push(level);
        if (tree) tree->InsertItem(&path, node.text, -1, -1);
    }
    for (TreePath path : {TreePath{{0}, 1}, TreePath{{0, 0}, 2}, TreePath{{0, 0, 0}, 3}})
        if (tree) tree->Expand(&path);
    SelectItem(kDevices, 0);
}

// Static, since it runs before the form is constructed. The definitions are static too, because
// the returned table holds their addresses and must outlive this call.
const ItemDef* const* ViewsForm::Defs() {
    static ListViewItemDef devices(kDevices, "Address\tName\tVersion", 0, nullptr, nullptr, nullptr,
                                   kAnchorStretchWidth);
    static TreeViewItemDef tree(kTree, nullptr, 0, 0, kAnchorStretchHeight);
    static TabItemDef tabs(kTabs, "Devices\tNotes", kPages, kAnchorStretchWidth | kAnchorStretchHeight);
    // Each button text ends in its own NUL, and the NUL the compiler adds to the literal then
    // closes the list with an empty text.
    static ToolBarItemDef bar(kToolBar, 0, 0, kSets, "New\0Open\0Lock\0", kAnchorStretchWidth);
    static AnyItemDef close(win::IDCANCEL, kAnchorMoveDown | kAnchorMoveRight);
    static const ItemDef* const defs[] = {&devices, &tree, &tabs, &bar, &close, nullptr};
    return defs;
}

bool ViewsForm::Action(uint32_t id) {
    std::printf("Action %u\n", id);
    return Form::Action(id);
}

bool ViewsForm::ItemSelect(uint32_t id, int32_t index, int32_t state) {
    std::printf("ItemSelect %u %d %d\n", id, index, state);
    return true;
}

}  // namespace sample
