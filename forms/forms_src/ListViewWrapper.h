#pragma once
// The list view item: rows of tab-separated cells, row images through one integer, selection and
// scrolling by row index; selection changes, label edits and double-clicks reach the form.

#include <cstdint>

#include "forms/forms_src/FrmItemType.h"

namespace win {
class ListViewWindow;
}

class FrmListType : public FrmItemType {
public:
    // Row indexes of the operations: -1 the last row (row 0 when empty), -2 after the last row,
    // -3 (Select only) every row.
    static constexpr int32_t kLastRow = -1;
    static constexpr int32_t kAppendRow = -2;
    static constexpr int32_t kAllRows = -3;
    // A row index further than this past the end is refused rather than filled up with empty rows.
    static constexpr int32_t kMaxRowGap = 10000;

    FrmListType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    intptr_t OnNotify(int32_t code) override;
    void SetText(const char* text, int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;
    void Clear(int32_t index) override;
    void Select(int32_t index) override;
    void Enable(bool enable, int32_t index) override;

    int32_t IconCount() const { return iconCount_; }
    int32_t OverlayCount() const { return overlayCount_; }
    int32_t StateCount() const { return stateCount_; }

private:
    // The row an index names for writing; -1 when it names none or lies too far past the end.
    int32_t WriteRow(int32_t index) const;
    // Makes rows up to and including `row`.
    void FillUpTo(int32_t row);

    win::ListViewWindow* list_;
    int32_t iconCount_ = 0, overlayCount_ = 0, stateCount_ = 0;
};
