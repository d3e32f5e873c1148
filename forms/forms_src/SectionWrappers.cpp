/*
 * Runs a grid of live cells inside a group box. The controls drawn there become hidden templates,
 * columns are built from them and a definition record, and cells are created row by row and reused
 * as the view moves. Scrolling does not move cells: it renumbers their row ids and asks the form
 * to fill them again. Layout works out the sizes, MakeRows and Relabel bring the cells in line,
 * then the header is placed before the cells, which take their column extents from it. Calls into
 * the form may destroy the section, so a life token is tested after many of them.
 */
#include "forms/forms_src/SectionWrappers.h"

#include <strings.h>
#include <algorithm>
#include <cmath>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/ViewControls.h"
#include "forms/window/WinDefs.h"
#include "tools/tools_src/TokenLists.h"

namespace {

// Touching edges count as inside, so a control exactly as large as the box passes.
bool Inside(const win::Rect& inner, const win::Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Cell templates keep this in place of an item: they are patterns, not controls the form addresses.
class TemplateSink : public win::ControlSink {
public:
    void OnControlCommand(uint32_t, int32_t) override {}
    void OnControlNotify(int32_t) override {}
    void OnControlFocus(bool) override {}
    bool OnControlKeyDown(uint32_t) override { return false; }
    void OnControlMouseDown(int32_t, int32_t) override {}
};

// Allocated once and never deleted, so templates can keep pointing at it for as long as the
// process runs.
TemplateSink& SharedTemplateSink() {
    static auto* sink = new TemplateSink;
    return *sink;
}

// Hidden cells carry a row that no visible cell carries.
constexpr uint16_t kHiddenRow = 0xFFFF;

win::Rect Offset(const win::Rect& r, int32_t dx, int32_t dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace

// The header's and the scroll bar's reports, for the section.
class FrmScrlSectType::PartSink : public win::ControlSink {
public:
    explicit PartSink(FrmScrlSectType* section) : section_(section) {}
    void OnControlCommand(uint32_t code, int32_t arg) override { section_->OnScrollCode(code, arg); }
    void OnControlNotify(int32_t code) override {
        // The cells follow the header: once an item has changed, they are placed again from its
        // new extents.
        if (code == win::HDN_ITEMCHANGEDA) section_->PlaceCells();
    }
    void OnControlFocus(bool) override {}
    bool OnControlKeyDown(uint32_t) override { return false; }
    void OnControlMouseDown(int32_t, int32_t) override {}

private:
    FrmScrlSectType* section_;
};

FrmScrlSectType::FrmScrlSectType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def),
      partSink_(std::make_unique<PartSink>(this)),
      dialog_(win::DialogOf(window) ? win::DialogOf(window) : form->Window()) {
    win::DialogWindow* dialog = dialog_;
    // Order matters: BuildColumns reads the templates, Rebuild needs the columns, and the
    // templates are gathered before the section adds its own header and scroll bar to the same
    // dialog.
    CollectTemplates();
    textHeight_ = dialog->UnitsToPixelsY(8);
    headerHeight_ = textHeight_ + 4;
    BuildColumns(def);
    header_ = dialog->AddControl(
        {kHeaderId, "SysHeader32", "WindowName", 0, 0, 0, 0, win::WS_CHILD | win::WS_VISIBLE}, {});
    scrollBar_ = dialog->AddControl({kScrollBarId, "ScrollBar", "WindowName", 0, 0, 0, 0,
                                     win::WS_CHILD | win::WS_VISIBLE | win::SBS_VERT},
                                    {});
    // The sinks are attached before Rebuild. Either control may be null, and later uses test for
    // that.
    if (header_) header_->SetSink(partSink_.get());
    if (scrollBar_) scrollBar_->SetSink(partSink_.get());
    Rebuild();
    // The form is still being constructed: its own SectionFill is not reachable yet, so the rows are
    // filled once more when it is.
    std::weak_ptr<int> life = Life();
    win::PostToGuiThread([this, life] {
        if (!life.expired()) Fill();
    });
}

// The body runs before the members are destroyed, so the header and scroll bar are removed while
// the sink they point to still exists.
FrmScrlSectType::~FrmScrlSectType() {
    DeleteCells();
    if (win::DialogWindow* dialog = dialog_) {
        if (header_) dialog->RemoveControl(header_);
        if (scrollBar_) dialog->RemoveControl(scrollBar_);
    }
}

// The controls drawn inside the group box become hidden templates, in the dialog's order.
void FrmScrlSectType::CollectTemplates() {
    for (win::ControlWindow* control : dialog_->Controls()) {
        if (control == window_ || templates_.size() >= static_cast<size_t>(kMaxCells)) continue;
        win::Rect rect = control->GetRect();
        // Controls already wrapped (another section's cells) stay what they are.
        if (!Inside(rect, anchorRect_) || control->Sink()) continue;
        // The shared sink also marks the control as taken: a section built later skips controls
        // that have a sink.
        control->SetSink(&SharedTemplateSink());
        control->Show(false);
        control->Enable(false);
        templates_.push_back({control, rect});
    }
}

// Needs templates_ to be filled. A definition of neither record kind leaves the section without
// columns, and so without rows.
void FrmScrlSectType::BuildColumns(const ItemDef* def) {
    columns_.clear();
    rowHeight_ = 0;
    auto columnOf = [](const Template& t, uint32_t cellId) {
        Column column;
        std::string text = t.window->GetText();
        if (text.size() > 127) text.resize(127);
        // Copies need WS_VISIBLE added because the template itself was hidden when it was
        // collected.
        column.cell = {cellId, t.window->ClassName(), text, 0, 0, 0, 0, t.window->Style() | win::WS_VISIBLE};
        column.height = t.rect.Height();
        return column;
    };
    // The tallest template sets the height of a row; each column still keeps its own height.
    for (const Template& t : templates_) rowHeight_ = std::max(rowHeight_, t.rect.Height());
    // With a title list there is one column per template, as wide as it was drawn plus one pixel.
    // Templates beyond the last title get an empty one.
    if (const auto* titles = DefOfKind<SectionTitlesItemDef>(def, kSectionTitlesDef)) {
        sTokens tokens(titles->columnTitles, "\t", 0);
        for (size_t i = 0; i < templates_.size(); ++i) {
            Column column = columnOf(templates_[i], templates_[i].window->Id());
            column.headerWidth = templates_[i].rect.Width() + 1;
            column.title =
                static_cast<int32_t>(i) < tokens.Count() ? tokens.Token(static_cast<int32_t>(i)) : "";
            columns_.push_back(column);
        }
    } else if (const auto* records = DefOfKind<SectionColumnsItemDef>(def, kSectionColumnsDef)) {
        // Columns come out in template order, then in record order within a template. One template
        // may serve several records, each with its own cell id, and a template that no record
        // names yields no column. The record list ends at a null pointer.
        for (const Template& t : templates_)
            for (const SectionColumn* const* r = records->columns; r && *r && columns_.size() < 4000u; ++r) {
                if ((*r)->templateId != t.window->Id()) continue;
                Column column = columnOf(t, (*r)->cellId);
                column.headerWidth = (*r)->width;
                column.title = (*r)->title ? (*r)->title : "";
                columns_.push_back(column);
            }
    }
}

// Returns null with nothing left behind: a control that cannot be wrapped is removed again. The
// scroll info is what sends the cell's keys and focus changes to this section.
FrmItemType* FrmScrlSectType::MakeCell(const Column& column, const win::Rect& rect) {
    win::ControlWindow* control = dialog_->AddControl(column.cell, rect);
    if (!control) return nullptr;
    FrmItemType* item = WrapChildControl(control, form_);
    if (!item) {
        dialog_->RemoveControl(control);
        return nullptr;
    }
    item->SetScrollInfo(this);
    return item;
}

void FrmScrlSectType::DeleteCells() {
    win::DialogWindow* dialog = dialog_;
    for (FrmItemType* cell : cells_) {
        // The window pointer is taken out first because the item is deleted before its control is
        // removed.
        win::ControlWindow* control = cell->Window();
        delete cell;
        if (dialog) dialog->RemoveControl(control);
    }
    cells_.clear();
}

// Sizes inside the group box; a group box too small for a row shows none.
void FrmScrlSectType::Layout() {
    int32_t w = anchorRect_.Width(), h = anchorRect_.Height();
    int32_t columns = static_cast<int32_t>(columns_.size());
    headerRect_ = {4, textHeight_ + 2, std::max(4, w - 3), textHeight_ + 2 + headerHeight_};
    firstRowTop_ = headerRect_.bottom + 4;
    int32_t pitch = rowHeight_ + 4;
    // Whole rows only: with 100 pixels left and a row height of 20, the pitch is 24 and 4 rows
    // fit. A negative quotient is raised to 0 below.
    int32_t fit = pitch > 0 ? (h - firstRowTop_) / pitch : 0;
    // Keeps rows times columns within kMaxCells: 1500 columns allow 2 rows however tall the box
    // is.
    int32_t byCells = columns > 0 ? kMaxCells / columns : 0;
    visibleRows_ = std::max(0, std::min(byCells, fit));
    // For a box 200 wide the cells span 4 to 177 and the scroll bar 177 to 195.
    cellArea_ = {4, firstRowTop_, std::max(4, w - 3 - kScrollBarWidth - 4),
                 firstRowTop_ + visibleRows_ * pitch};
    barRect_ = {cellArea_.right, firstRowTop_, std::max(cellArea_.right, w - 5), cellArea_.bottom};
}

void FrmScrlSectType::PlaceParts() {
    int32_t gx = anchorRect_.left, gy = anchorRect_.top;
    if (header_) {
        header_->SetRect(Offset(headerRect_, gx, gy));
        // The header's items share its width less the scroll bar's, in proportion to their widths.
        std::vector<std::string> titles;
        std::vector<int32_t> widths;
        int64_t total = 0;
        for (const Column& c : columns_) total += std::max(0, c.headerWidth);
        int32_t room = std::max(0, headerRect_.Width() - kScrollBarWidth);
        for (const Column& c : columns_) {
            titles.push_back(c.title);
            // Widths of 100 and 300 in a room of 200 become 50 and 150. When no column has a
            // positive width, each counts as 1 and the room is split evenly, which also avoids
            // dividing by zero.
            int64_t share = total > 0 ? std::max(0, c.headerWidth) : 1;
            int64_t all = total > 0 ? total : static_cast<int64_t>(columns_.size());
            widths.push_back(static_cast<int32_t>(std::llround(static_cast<double>(share) * room / all)));
        }
        if (win::HeaderWindow* h = header_->Header()) h->SetItems(titles, widths);
    }
    if (scrollBar_) {
        scrollBar_->SetRect(Offset(barRect_, gx, gy));
        // Under Win32 scroll bar rules this range and page let the thumb reach lastRow_ -
        // visibleRows_ + 1, the same limit ScrollTo applies.
        scrollBar_->SetRange(0, std::max(lastRow_, 0));
        scrollBar_->SetPage(visibleRows_);
        scrollBar_->SetPos(firstRow_);
    }
}

// Takes each column's extent from the header, so the header must already hold its items. A cell is
// inset 4 pixels on both sides: an extent of 100 gives a cell 92 wide.
void FrmScrlSectType::PlaceCells() {
    win::HeaderWindow* h = header_ ? header_->Header() : nullptr;
    int32_t columns = static_cast<int32_t>(columns_.size());
    int32_t pitch = rowHeight_ + 4;
    int32_t gx = anchorRect_.left + headerRect_.left, gy = anchorRect_.top + firstRowTop_;
    for (int32_t c = 0; c < columns && h && c < h->ItemCount(); ++c) {
        int32_t left = 0, width = 0;
        h->ItemExtent(c, &left, &width);
        for (int32_t r = 0; r < visibleRows_; ++r) {
            size_t index = static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c);
            // There can be fewer cells than visible rows need, since MakeRows stops when a cell
            // cannot be made.
            if (index >= cells_.size()) break;
            int32_t x = gx + left + 4, y = gy + r * pitch;
            cells_[index]->Window()->SetRect(
                {x, y, x + std::max(0, width - 8), y + columns_[static_cast<size_t>(c)].height});
        }
    }
}

// Cells for every visible row; those beyond are hidden, disabled and carry no row a form can name.
void FrmScrlSectType::MakeRows() {
    size_t columns = columns_.size();
    // Without columns this is 0, so the modulo below is never reached with a zero divisor.
    size_t needed = static_cast<size_t>(visibleRows_) * columns;
    for (size_t index = 0; index < needed; ++index) {
        if (index < cells_.size()) {
            cells_[index]->Window()->Show(true);
            cells_[index]->Window()->Enable(true);
            continue;
        }
        FrmItemType* cell = MakeCell(columns_[index % columns], {});
        // Stops rather than skips: a gap would shift later cells out of the row-by-row order that
        // the index arithmetic relies on.
        if (!cell) break;
        cells_.push_back(cell);
    }
    // Surplus cells are kept for reuse when the section grows again, not deleted.
    for (size_t index = needed; index < cells_.size(); ++index) {
        cells_[index]->Window()->Show(false);
        cells_[index]->Window()->Enable(false);
        cells_[index]->SetIdHigh(kHiddenRow);
    }
}

void FrmScrlSectType::Relabel() {
    size_t columns = columns_.size();
    if (columns == 0) return;
    size_t shown = std::min(cells_.size(), static_cast<size_t>(visibleRows_) * columns);
    // The row goes in the high 16 bits of the id. With firstRow_ 10 and 3 columns, index 7 is in
    // the third visible row and gets row 12.
    for (size_t index = 0; index < shown; ++index)
        cells_[index]->SetIdHigh(static_cast<uint16_t>(firstRow_ + static_cast<int32_t>(index / columns)));
}

void FrmScrlSectType::Fill() {
    OwnerForm()->SectionFill(id_, this);
}

// Starts over at row 0 with no focused row. lastRow_ depends on Layout and must be set before
// PlaceParts, which gives it to the scroll bar as the end of the range.
void FrmScrlSectType::Rebuild() {
    firstRow_ = 0;
    focusedRow_ = -1;
    Layout();
    MakeRows();
    Relabel();
    lastRow_ = visibleRows_ - 1;
    PlaceParts();
    PlaceCells();
    Fill();
}

uint32_t FrmScrlSectType::GetCellId(int32_t column) {
    // A column out of range yields id 0.
    if (column < 0 || column >= static_cast<int32_t>(columns_.size())) return 0;
    return columns_[static_cast<size_t>(column)].cell.id;
}

// Looks only at cells in use, so a hidden surplus cell is never returned.
FrmItemType* FrmScrlSectType::FocusedCell() const {
    size_t shown = std::min(cells_.size(), static_cast<size_t>(visibleRows_) * columns_.size());
    for (size_t index = 0; index < shown; ++index)
        if (cells_[index]->Window()->HasFocus()) return cells_[index];
    return nullptr;
}

void FrmScrlSectType::ScrollTo(int32_t row) {
    if (visibleRows_ <= 0) return;  // no rows shown: nothing to scroll
    // The last full page is the furthest stop: with lastRow_ 99 and 10 visible rows, the first row
    // is at most 90.
    row = std::clamp(row, 0, std::max(0, lastRow_ - visibleRows_ + 1));
    if (row == firstRow_) return;
    std::weak_ptr<int> life = Life();
    FrmItemType* focusCell = FocusedCell();
    // The id is saved now because the form is called below. After that focusCell is only tested
    // for null, never dereferenced.
    uint32_t focusId = focusCell ? focusCell->Id() : 0;
    if (focusedRow_ >= 0) {
        // The form is told that the old row loses focus before the rows change their numbers. The
        // focused row is then pulled into the new view: row 3 becomes 5 when the view starts at 5.
        OwnerForm()->SectionRowFocus(id_, -1);
        if (life.expired()) return;
        focusedRow_ = std::clamp(focusedRow_, row, row + std::max(visibleRows_, 1) - 1);
    }
    firstRow_ = row;
    // Relabel comes before Fill because the form addresses cells by ids that include the row.
    Relabel();
    Fill();
    if (life.expired()) return;
    if (scrollBar_) scrollBar_->SetPos(firstRow_);
    // With no focused cell to carry over, the row, or -1 for none, is reported directly.
    if (!focusCell || focusedRow_ < 0) {
        OwnerForm()->SectionRowFocus(id_, focusedRow_);
        return;
    }
    // Same column, new row: row 3 and cell id 7 make 0x00030007. Renumbering leaves the keyboard
    // focus on the old window, so it has to be moved to the cell now carrying this id.
    uint32_t targetId = (static_cast<uint32_t>(focusedRow_) << 16) | (focusId & 0xFFFF);
    if (win::ControlWindow* target = FindChildItemWindow(form_, targetId))
        if (FrmItemType* cell = form_->ItemOf(target)) cell->TakeFocus();
}

// Targets beyond either end are left for ScrollTo to clamp. Paging moves one row less than is
// visible, so one row stays in view: with 10 rows, a page down from 20 goes to 29.
void FrmScrlSectType::OnScrollCode(uint32_t code, int32_t position) {
    switch (code) {
        case win::SB_LINEUP:
            return ScrollTo(firstRow_ - 1);
        case win::SB_LINEDOWN:
            return ScrollTo(firstRow_ + 1);
        case win::SB_PAGEUP:
            return ScrollTo(firstRow_ - visibleRows_ + 1);
        case win::SB_PAGEDOWN:
            return ScrollTo(firstRow_ + visibleRows_ - 1);
        case win::SB_THUMBPOSITION:
            return ScrollTo(position);
        case win::SB_TOP:
            return ScrollTo(0);
        case win::SB_BOTTOM:
            return ScrollTo(lastRow_ - visibleRows_ + 1);
        default:
            return;
    }
}

// The row is the high half of the item id. The previous row is released with -1 first, even when
// focus only moves between cells of the same row.
void FrmScrlSectType::OnItemFocus(uint32_t itemId) {
    std::weak_ptr<int> life = Life();
    if (focusedRow_ >= 0) {
        OwnerForm()->SectionRowFocus(id_, -1);
        if (life.expired()) return;
    }
    focusedRow_ = static_cast<int32_t>(itemId >> 16);
    OwnerForm()->SectionRowFocus(id_, focusedRow_);
}

// Moves focus one row up or down in the same column, scrolling by one row when the target lies
// outside the view: with rows 5 to 14 shown, down from 14 scrolls to 6 and looks for row 15. Up
// and down count as handled even when there is no row to go to.
bool FrmScrlSectType::OnKeyDown(uint32_t virtualKey, uint32_t itemId) {
    if (virtualKey != win::VK_UP && virtualKey != win::VK_DOWN) return false;
    std::weak_ptr<int> life = Life();
    int32_t row = static_cast<int32_t>(itemId >> 16);
    int32_t target = virtualKey == win::VK_UP ? row - 1 : row + 1;
    if (target < firstRow_) ScrollTo(firstRow_ - 1);
    if (target > firstRow_ + visibleRows_ - 1) ScrollTo(firstRow_ + 1);
    // Rows must fit the 16 bits they have in an id.
    if (life.expired() || target < 0 || target > 0xFFFF) return true;
    uint32_t targetId = (static_cast<uint32_t>(target) << 16) | (itemId & 0xFFFF);
    if (win::ControlWindow* cell = FindChildItemWindow(form_, targetId))
        if (FrmItemType* item = form_->ItemOf(cell)) item->TakeFocus();
    return true;
}

void FrmScrlSectType::SetInt(int32_t value, int32_t index) {
    std::weak_ptr<int> life = Life();
    switch (index) {
        case -1:
            ScrollTo(value);
            return;
        case -10: {
            // The total never drops below the visible rows. A value of 50 makes 49 the last row.
            int32_t last = std::max(value, visibleRows_) - 1;
            if (last == lastRow_) return;
            lastRow_ = last;
            if (scrollBar_) scrollBar_->SetRange(0, std::max(lastRow_, 0));
            int32_t before = firstRow_;
            // A shorter list pulls the view back: with 10 rows visible from row 60 and a new total
            // of 50, it scrolls to 40.
            ScrollTo(std::min(lastRow_ - visibleRows_ + 1, firstRow_));
            // Other rows than before: the form shows them even when the view did not move.
            if (!life.expired() && firstRow_ == before) Fill();
            return;
        }
        case -11:
            if (focusedRow_ >= 0) {
                OwnerForm()->SectionRowFocus(id_, -1);
                if (life.expired()) return;
            }
            // Cleared before scrolling, so ScrollTo has no focused row to release or clamp. A
            // value outside the rows ends here and leaves none focused.
            focusedRow_ = -1;
            if (value < 0 || value > lastRow_) return;
            if (value < firstRow_) ScrollTo(value);
            // Scrolls just far enough to make the row the last visible one: row 30 with 10 visible
            // rows puts row 21 first.
            if (value > firstRow_ + visibleRows_ - 1) ScrollTo(value - visibleRows_ + 1);
            if (life.expired()) return;
            focusedRow_ = value;
            OwnerForm()->SectionRowFocus(id_, value);
            return;
        default:
            return;
    }
}

void FrmScrlSectType::SetLayout(const ItemDef* def, uint32_t) {
    // The old cells have to go first, since MakeRows would reuse them with the class and id of the
    // former columns. The templates stay and serve the new ones.
    DeleteCells();
    BuildColumns(def);
    Rebuild();
}

// A new size of the group box: the rows that now fit, the rows the form has kept.
bool FrmScrlSectType::Relayout(const DeferInfo& info) {
    win::Rect before = anchorRect_;
    FrmItemType::Relayout(info);
    // The whole rectangle is compared, so a change of position alone also leads to a refit.
    if (!(anchorRect_ == before)) Refit();
    return true;
}

// Unlike Rebuild, keeps the first and focused rows. lastRow_ only grows, to cover what is shown:
// first row 5 with 8 rows visible needs at least 12.
void FrmScrlSectType::Refit() {
    Layout();
    lastRow_ = std::max(lastRow_, firstRow_ + visibleRows_ - 1);
    MakeRows();
    Relabel();
    PlaceParts();
    PlaceCells();
    Fill();
}

void FrmScrlSectType::Resize(int32_t cx, int32_t cy) {
    FrmItemType::Resize(cx, cy);
    Refit();
}

// The header, scroll bar and cells are placed in the dialog's coordinates, so they must be moved
// along with the group box. Row numbers and contents stay valid and need no new fill.
void FrmScrlSectType::Move(int32_t x, int32_t y) {
    FrmItemType::Move(x, y);
    PlaceParts();
    PlaceCells();
}

FrmMultiLineGroupType::FrmMultiLineGroupType(Formintl* form, win::ControlWindow* window, uint32_t id,
                                             const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    win::DialogWindow* dialog = win::DialogOf(window) ? win::DialogOf(window) : form->Window();
    for (win::ControlWindow* control : dialog->Controls()) {
        if (control == window_ || !Inside(control->GetRect(), anchorRect_)) continue;
        // Class names are compared without regard to case. Edits after the tenth are ignored, and
        // of several scroll bars the last one found is kept.
        if (strcasecmp(control->ClassName().c_str(), "edit") == 0 && edits_.size() < kMaxEdits)
            edits_.push_back(control);
        else if (strcasecmp(control->ClassName().c_str(), "scrollbar") == 0)
            scrollBar_ = control;
    }
}
