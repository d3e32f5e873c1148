/*
 * Fills the list, tracks the selected row and writes the outcome through the caller's two
 * pointers, which must be non-null and outlive the dialog. Closing without a choice leaves the
 * index as it was.
 */
#include "common_dlgs/NameListDlg.h"

#include "common_dlgs/CommonDlgTemplates.h"

NameListDlgImpl::NameListDlgImpl(Form* parent, NameList* names, int32_t* chosenIndex, uint8_t* picked)
    : Form((RegisterCommonDlgTemplates(), kNameListDialogId), NameListItemDefs(), parent, true),
      chosenIndex_(chosenIndex),
      picked_(picked) {
    int32_t count = names ? names->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        // A null name still takes a row, so that row numbers stay equal to name indexes.
        const char* name = names->Name(i);
        SetItemText(kNameListListId, name ? name : "", -2);
    }
    *picked_ = 0;
    // An index outside the list, such as 3 with three names, leaves currentRow_ at -1.
    if (*chosenIndex_ >= 0 && *chosenIndex_ < count) {
        currentRow_ = *chosenIndex_;
        SelectItem(kNameListListId, currentRow_);
    }
}

bool NameListDlgImpl::ItemSelect(uint32_t id, int32_t index, int32_t state) {
    // A report with state 0 is ignored, so the last selected row stays current.
    if (id == kNameListListId && state != 0) currentRow_ = index;
    return true;
}

bool NameListDlgImpl::Action(uint32_t id) {
    switch (id) {
        case kNameListSelectId:
        case kNameListListId:  // a double-click in the list
            // With no row selected the dialog closes with picked still 0.
            if (currentRow_ >= 0) {
                *picked_ = 1;
                *chosenIndex_ = currentRow_;
            }
            Close();
            break;
        case 2:
        case 1023:
        case kNameListCancelId:  // the "Cancel" button closes with nothing picked, as the close box does
            Close();
            break;
        case kNameListNoneId:
            *picked_ = 1;
            *chosenIndex_ = -1;
            Close();
            break;
        default:
            break;
    }
    return true;
}
