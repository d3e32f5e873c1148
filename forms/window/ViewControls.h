#pragma once
// The richer controls of the window layer: list views, tree views, tab controls, toolbars and column
// headers. A ControlWindow of such a class hands out one of these interfaces. As with every control,
// what the program sets here is never reported back; only the user's actions reach the sink, as notify
// codes (with the details read back here) or commands.

#include <cstdint>
#include <string>
#include <vector>

#include "forms/window/WindowLayer.h"

namespace win {

// A list view in report mode: rows of cells under column titles.
class ListViewWindow {
public:
    virtual ~ListViewWindow() = default;
    virtual void AddColumn(const char* title, int32_t width) = 0;
    virtual int32_t ColumnCount() const = 0;
    virtual std::string ColumnTitle(int32_t column) const = 0;
    virtual int32_t ColumnWidth(int32_t column) const = 0;
    virtual int32_t RowCount() const = 0;
    // An empty row before `row`; at the end when `row` is at or past the count.
    virtual void InsertRow(int32_t row) = 0;
    // Reserves room for `rows` rows ahead of inserting them.
    virtual void ReserveRows(int32_t rows) = 0;
    virtual void SetCell(int32_t row, int32_t column, const char* text) = 0;
    virtual std::string Cell(int32_t row, int32_t column) const = 0;
    virtual void DeleteRow(int32_t row) = 0;
    virtual void DeleteAllRows() = 0;
    virtual bool RowSelected(int32_t row) const = 0;
    // Selects (and focuses) or deselects a row; other rows keep their selection.
    virtual void SelectRow(int32_t row, bool select) = 0;
    virtual void EnsureVisible(int32_t row) = 0;
    // Loads icon resources as row images (icons first, then overlays) and state images; `size` is the
    // icon size in pixels. Answers how many of each loaded.
    virtual void SetImages(const std::vector<uint32_t>& icons, const std::vector<uint32_t>& overlays,
                           const std::vector<uint32_t>& states, int32_t size, int32_t* iconCount,
                           int32_t* overlayCount, int32_t* stateCount) = 0;
    // Image of a row: an icon index (-1 none), an overlay number and a state image number (0 none).
    virtual void SetRowIcon(int32_t row, int32_t icon) = 0;
    virtual void SetRowOverlay(int32_t row, int32_t overlay) = 0;
    virtual void SetRowState(int32_t row, int32_t state) = 0;
    virtual int32_t RowIcon(int32_t row) const = 0;
    virtual int32_t RowOverlay(int32_t row) const = 0;
    virtual int32_t RowState(int32_t row) const = 0;
    // The row the last notification concerns; for a selection change its new state; for a label edit
    // the new text.
    virtual int32_t NotifyRow() const = 0;
    virtual bool NotifySelected() const = 0;
    virtual const std::string& EditedText() const = 0;
};

// Opaque handle of a tree item; null is no item (or, as a parent, the root level).
using TreeItem = void*;

class TreeViewWindow {
public:
    virtual ~TreeViewWindow() = default;
    virtual TreeItem FirstRoot() const = 0;
    virtual TreeItem FirstChild(TreeItem item) const = 0;
    virtual TreeItem NextSibling(TreeItem item) const = 0;
    virtual TreeItem PreviousSibling(TreeItem item) const = 0;
    virtual TreeItem ParentOf(TreeItem item) const = 0;
    // A new item under `parent` at `position` among its children (clamped; -1: last).
    virtual TreeItem InsertItem(TreeItem parent, int32_t position, const char* text) = 0;
    virtual void SetItemText(TreeItem item, const char* text) = 0;
    // Images by index into the tree's images; -1 leaves one as it is.
    virtual void SetItemImages(TreeItem item, int32_t image, int32_t selectedImage) = 0;
    virtual void SetItemData(TreeItem item, int64_t data) = 0;
    virtual int32_t ItemCount() const = 0;
    // Deletes an item with its subtree; null deletes every item.
    virtual void DeleteItem(TreeItem item) = 0;
    virtual bool IsExpanded(TreeItem item) const = 0;
    virtual void Expand(TreeItem item, bool expand) = 0;
    virtual TreeItem Selection() const = 0;
    virtual void Select(TreeItem item) = 0;  // null clears the selection
    virtual TreeItem DropHighlight() const = 0;
    virtual void SetDropHighlight(TreeItem item) = 0;
    // The item whose icon or label is at a position in the control; null when none.
    virtual TreeItem ItemAt(int32_t x, int32_t y) const = 0;
    // Images: one per icon resource, or a bitmap strip cut into `count` images (the tree then takes the
    // button face as its background). Answers the number of images.
    virtual int32_t SetIconImages(const std::vector<uint32_t>& iconIds) = 0;
    virtual int32_t SetStripImages(uint32_t bitmapId, int32_t count) = 0;
    // The item the last notification concerns, and where a drag started (control coordinates).
    virtual TreeItem NotifyItem() const = 0;
    virtual int32_t NotifyX() const = 0;
    virtual int32_t NotifyY() const = 0;
};

class TabWindow {
public:
    virtual ~TabWindow() = default;
    virtual void InsertTab(int32_t index, const char* text) = 0;
    virtual void SetTabText(int32_t index, const char* text) = 0;
    virtual void DeleteTab(int32_t index) = 0;
    virtual void DeleteAllTabs() = 0;
    virtual int32_t TabCount() const = 0;
    virtual int32_t CurrentTab() const = 0;  // -1 when none
    virtual void SetCurrentTab(int32_t index) = 0;
    // The page area of a control rectangle (in the same coordinates).
    virtual Rect DisplayArea(const Rect& controlRect) const = 0;
};

class ToolBarWindow {
public:
    enum class ButtonStyle { kPush, kCheck, kCheckGroup };
    virtual ~ToolBarWindow() = default;
    // Images: a standard set (ids below 100) or a bitmap strip cut into `count` images.
    virtual void SetStandardImages(uint32_t setId) = 0;
    virtual void SetStripImages(uint32_t bitmapId, int32_t count) = 0;
    // Texts separated by NUL characters, ended by a second NUL.
    virtual void AddStrings(const char* strings) = 0;
    virtual void AddButton(uint32_t command, int32_t image, ButtonStyle style, int32_t stringIndex) = 0;
    virtual void DeleteAllButtons() = 0;
    virtual std::string ButtonText(int32_t position) const = 0;
    virtual void EnableButton(uint32_t command, bool enable) = 0;
    virtual void CheckButton(uint32_t command, bool check) = 0;
    virtual bool ButtonChecked(uint32_t command) const = 0;
};

// Column titles over a grid; the user may drag their widths.
class HeaderWindow {
public:
    virtual ~HeaderWindow() = default;
    virtual void SetItems(const std::vector<std::string>& titles, const std::vector<int32_t>& widths) = 0;
    virtual int32_t ItemCount() const = 0;
    // Left edge and width of an item, in the header's coordinates.
    virtual void ItemExtent(int32_t index, int32_t* left, int32_t* width) const = 0;
};

}  // namespace win
