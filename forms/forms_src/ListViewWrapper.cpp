/*
 * Drives a list view by row index and reports its events to the form. The constructor loads images
 * and columns from the definition, and the image counts it obtains later keep the numbers given to
 * SetInt in range. Writes first resolve the index to a row, then create missing rows, then fill in
 * cells or images. Clearing and selecting call the form in mid-operation, so they check afterwards
 * that the item and the row still exist. Without a list view window the operations do nothing.
 */
#include "forms/forms_src/ListViewWrapper.h"

#include <cstring>
#include <string>
#include <vector>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/FormValue.h"
#include "forms/window/ViewControls.h"
#include "forms/window/WinDefs.h"
#include "tools/tools_src/TokenLists.h"

namespace {

// A null list gives an empty result, and copying stops at 4096 ids even if no terminating 0 has
// turned up.
std::vector<uint32_t> IdList(const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids && *ids && out.size() < 4096; ++ids) out.push_back(*ids);
    return out;
}

// Image value bits.
constexpr uint32_t kSetIcon = 1u << 24;
constexpr uint32_t kSetOverlay = 1u << 26;
constexpr uint32_t kSetState = 1u << 27;

}  // namespace

FrmListType::FrmListType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), list_(window->ListView()) {
    const auto* listDef = DefOfKind<ListViewItemDef>(def, kListViewDef);
    if (!listDef || !list_) return;
    if (listDef->iconIds) {
        // An icon size below 1 falls back to 32. The three counts are filled in through the
        // pointers and stay 0 when there is no icon list.
        list_->SetImages(IdList(listDef->iconIds), IdList(listDef->overlayIds), IdList(listDef->stateIds),
                         listDef->iconSize < 1 ? 32 : listDef->iconSize, &iconCount_, &overlayCount_,
                         &stateCount_);
    }
    sTokens titles(listDef->columnTitles, "\t", 0);
    for (int32_t i = 0; i < titles.Count(); ++i) {
        const char* title = titles.Token(i);
        // Width follows the title's length in bytes: "Name" gets 40.
        list_->AddColumn(title, 10 * static_cast<int32_t>(std::strlen(title)));
    }
}

// With 5 rows, -1 gives 4, -2 gives 5, 10005 is accepted as it is and 10006 is refused with -1. On
// an empty list -1 gives row 0, which the caller then creates.
int32_t FrmListType::WriteRow(int32_t index) const {
    int32_t count = list_->RowCount();
    if (index == kLastRow) return count > 0 ? count - 1 : 0;
    if (index == kAppendRow) return count;
    if (index < 0 || index - count > kMaxRowGap) return -1;
    return index;
}

void FrmListType::FillUpTo(int32_t row) {
    // Room for some rows beyond the target is reserved, so a run of appends need not reserve each
    // time it adds a row.
    if (row >= list_->RowCount()) list_->ReserveRows(row + 10);
    while (list_->RowCount() <= row) list_->InsertRow(list_->RowCount());
}

// Only the cells present in the text are written; columns beyond them keep what they had.
void FrmListType::SetText(const char* text, int32_t index) {
    if (!list_) return;
    int32_t row = WriteRow(index);
    if (row < 0) return;
    sTokens cells(text, "\t", 0);
    FillUpTo(row);
    list_->SetCell(row, 0, cells.Token(0));
    for (int32_t i = 1; i < cells.Count(); ++i) list_->SetCell(row, i, cells.Token(i));
}

void FrmListType::SetInt(int32_t value, int32_t index) {
    if (!list_) return;
    int32_t row = WriteRow(index);
    if (row < 0) return;
    FillUpTo(row);
    // The low 12 bits hold the icon, bits 16 to 19 the overlay and bits 20 to 23 the state, each
    // applied only if its flag is set. 0x05120003 sets icon 3 and overlay 2 but leaves the state
    // alone. Icons wrap at their count; overlays and states wrap at count + 1, because 0 is also a
    // value there.
    uint32_t bits = static_cast<uint32_t>(value);
    if (bits & kSetIcon)
        list_->SetRowIcon(row, iconCount_ > 0 ? static_cast<int32_t>(bits & 0xFFF) % iconCount_ : 0);
    if (bits & kSetOverlay)
        list_->SetRowOverlay(row, static_cast<int32_t>((bits >> 16) & 0xF) % (overlayCount_ + 1));
    if (bits & kSetState)
        list_->SetRowState(row, static_cast<int32_t>((bits >> 20) & 0xF) % (stateCount_ + 1));
}

// Deselection is reported before the deletion, while the row is still there for the form to read.
// Any negative index clears the whole list.
void FrmListType::Clear(int32_t index) {
    if (!list_) return;
    std::weak_ptr<int> life = Life();
    if (index >= 0) {
        if (index >= list_->RowCount()) return;
        if (list_->RowSelected(index)) {
            OwnerForm()->ItemSelect(id_, index, 0);
            // The form may have deleted this item or removed rows during the call.
            if (life.expired() || index >= list_->RowCount()) return;
        }
        list_->DeleteRow(index);
        return;
    }
    // The selected rows are collected first because the callbacks below may alter the list during
    // the walk.
    std::vector<int32_t> selected;
    for (int32_t row = 0; row < list_->RowCount(); ++row)
        if (list_->RowSelected(row)) selected.push_back(row);
    for (int32_t row : selected) {
        OwnerForm()->ItemSelect(id_, row, 0);
        if (life.expired()) return;
    }
    list_->DeleteAllRows();
}

// The rows are selected as the control's own selection change would report them: each row that was
// not selected before is reported.
void FrmListType::Select(int32_t index) {
    if (!list_) return;
    window_->SetFocus();
    int32_t count = list_->RowCount();
    std::vector<int32_t> rows;
    if (index == kAllRows) {
        for (int32_t row = 0; row < count; ++row) rows.push_back(row);
    } else if (index == kLastRow && count > 0) {
        rows.push_back(count - 1);
    } else if (index >= 0 && index < count) {
        rows.push_back(index);
    }
    std::weak_ptr<int> life = Life();
    for (int32_t row : rows) {
        if (life.expired() || row >= list_->RowCount()) return;
        // The old state has to be read before SelectRow changes it.
        bool wasSelected = list_->RowSelected(row);
        list_->SelectRow(row, true);
        if (!wasSelected) OwnerForm()->ItemSelect(id_, row, 1);
    }
}

// The flag is ignored: this operation scrolls the given row into view.
void FrmListType::Enable(bool, int32_t index) {
    if (!list_) return;
    int32_t count = list_->RowCount();
    if (index == kLastRow) index = count > 0 ? count - 1 : 0;
    if (index == kAppendRow) index = count;
    list_->EnsureVisible(index);
}

// Nothing touches the item after the form has been called, so no life check is needed. For a label
// edit the result goes back to the control: 1 keeps the new text, 0 discards it.
intptr_t FrmListType::OnNotify(int32_t code) {
    if (!list_) return 0;
    switch (code) {
        case win::LVN_ITEMCHANGED:
            OwnerForm()->ItemSelect(id_, list_->NotifyRow(), list_->NotifySelected() ? 1 : 0);
            return 0;
        case win::LVN_ENDLABELEDITA: {
            TextValue value(list_->EditedText());
            return OwnerForm()->ItemChange(id_, value, list_->NotifyRow()) ? 1 : 0;
        }
        case win::NM_DBLCLK:
            OwnerForm()->Action(id_);
            return 0;
        default:
            return 0;
    }
}
