/*
 * Fills a modal message dialog, places it over its parent if it has one, and blocks until it is
 * closed.
 */
#include "common_dlgs/ErrorDialog.h"

#include <algorithm>
#include <string>

#include "common_dlgs/CommonDlgTemplates.h"
#include "tools/tools_src/PeerText.h"

// The comma operator registers the templates before Form's constructor receives the id.
ErrorDialogForm::ErrorDialogForm(Form* parent)
    : Form((RegisterCommonDlgTemplates(), kErrorDialogId), nullptr, parent, parent != nullptr) {}

ErrorDialogForm::~ErrorDialogForm() = default;

// With px 100, pw 400 and dw 217 the offset is 200 - 108 = 92, so x is 192. The far edge wins over
// the 10-unit inset: with pw 200 the offset becomes 200 - 217 = -17.
void PlaceOverParent(int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t dw, int32_t dh, int32_t* x,
                     int32_t* y) {
    *x = std::max(px + std::min(std::max(pw / 2 - dw / 2, 10), pw - dw), 0);
    *y = std::min(std::max(py + ph / 2 - dh / 2, py + 10), py + ph - dh);
}

void showErrorDialog(const char* caption, const char* text, Form* parent, const char* advice) {
    auto* dialog = new ErrorDialogForm(parent);
    dialog->SetItemText(0, caption, -1);
    std::string shown = PeerText(text);
    // Joined after PeerText has run, so this line break is not subject to it.
    if (advice) shown += std::string("\n") + advice;
    dialog->SetItemText(kErrorDialogTextId, shown.c_str(), -1);
    if (parent) {
        int32_t x = 0, y = 0;
        PlaceOverParent(parent->GetItemX(0, 0), parent->GetItemY(0, 0), parent->GetItemWidth(0),
                        parent->GetItemHeight(0), dialog->GetItemWidth(0), dialog->GetItemHeight(0), &x, &y);
        dialog->Move(x, y);
    }
    dialog->RunModal();
    delete dialog;
}
