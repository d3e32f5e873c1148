#pragma once
// A scrolling section turns a group box into a grid: the controls drawn inside it are one row of cell
// templates; the section shows as many rows of copies as fit, under a column header, with its own
// scroll bar. The form fills the rows in SectionFill, by item id (row in the high 16 bits). A
// multi-line group collects the edits and the scroll bar drawn inside its group box.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms_src/FrmItemType.h"
#include "forms/forms_src/ScrollInfo.h"
#include "forms/window/Resources.h"

class FrmScrlSectType : public FrmItemType, public ScrollInfo {
public:
    static constexpr int32_t kMaxCells = 4000;
    static constexpr uint32_t kHeaderId = 10001;
    static constexpr uint32_t kScrollBarId = 10002;
    static constexpr int32_t kScrollBarWidth = 16;

    FrmScrlSectType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmScrlSectType() override;

    // Item operations: SetInt(n, -1) scrolls to row n, (n, -10) sets the total rows, (n, -11) the
    // focused row; SetLayout takes new column records.
    void SetInt(int32_t value, int32_t index) override;
    void SetLayout(const ItemDef* def, uint32_t arg) override;
    ScrollInfo* GetScrollInfo() override { return this; }
    std::vector<FrmItemType*> GetChildItems() const override { return cells_; }
    bool Relayout(const DeferInfo& info) override;
    void Resize(int32_t cx, int32_t cy) override;
    void Move(int32_t x, int32_t y) override;

    // The rows as the form reads them.
    uint32_t GetSectionId() override { return id_; }
    int32_t GetFirstRow() override { return firstRow_; }
    int32_t GetVisibleRows() override { return visibleRows_; }
    int32_t GetColumnCount() override { return static_cast<int32_t>(columns_.size()); }
    uint32_t GetCellId(int32_t column) override;
    bool OnKeyDown(uint32_t virtualKey, uint32_t itemId) override;
    using FrmItemType::OnKeyDown;
    void OnItemFocus(uint32_t itemId) override;
    void Release() override {}

    void ScrollTo(int32_t row);
    void OnScrollCode(uint32_t code, int32_t position);
    void PlaceCells();
    int32_t LastRow() const { return lastRow_; }
    int32_t FocusedRow() const { return focusedRow_; }

private:
    struct Column {
        win::ControlTemplate cell;  // the top-row cell's template: class, text, style, control id
        int32_t height = 0;
        int32_t headerWidth = 0;
        std::string title;
    };
    class PartSink;

    void CollectTemplates();
    void BuildColumns(const ItemDef* def);
    void DeleteCells();
    FrmItemType* MakeCell(const Column& column, const win::Rect& rect);
    void Layout();
    void Rebuild();
    // Lays the section out again after its group box changed size.
    void Refit();
    void MakeRows();
    void Relabel();
    void PlaceParts();
    void Fill();
    FrmItemType* FocusedCell() const;

    struct Template {
        win::ControlWindow* window;
        win::Rect rect;
    };
    std::vector<Template> templates_;
    std::vector<Column> columns_;
    std::vector<FrmItemType*> cells_;  // row by row: (r, c) at r x columns + c
    std::unique_ptr<PartSink> partSink_;
    win::DialogWindow* dialog_;  // the dialog the group box lies in: the form's, or a page
    win::ControlWindow* header_ = nullptr;
    win::ControlWindow* scrollBar_ = nullptr;
    int32_t textHeight_ = 0, headerHeight_ = 0, rowHeight_ = 0;
    win::Rect headerRect_, cellArea_, barRect_;  // in the group box's coordinates
    int32_t firstRowTop_ = 0;
    int32_t visibleRows_ = 0;
    int32_t firstRow_ = 0, lastRow_ = -1, focusedRow_ = -1;
};

class FrmMultiLineGroupType : public FrmItemType {
public:
    static constexpr size_t kMaxEdits = 10;
    FrmMultiLineGroupType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    // The group has no behaviour of its own.
    void MultiLineGroup() {}
    const std::vector<win::ControlWindow*>& Edits() const { return edits_; }
    win::ControlWindow* ScrollBar() const { return scrollBar_; }

private:
    std::vector<win::ControlWindow*> edits_;
    win::ControlWindow* scrollBar_ = nullptr;
};
