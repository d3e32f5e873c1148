#pragma once
// The tree view item: the tree is built level by level through the item operations, or by path
// through TreeControl; selection, expansion, right clicks, the Delete key and drag and drop go to the
// TreeEvents handler the application attached.

#include <cstdint>

#include "forms/forms_src/FrmItemType.h"
#include "forms/forms_src/TreeControl.h"
#include "forms/window/ViewControls.h"

class FrmTreeType : public FrmItemType, public TreeControl {
public:
    FrmTreeType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);

    // Item operations: SetInt(-20) the root as insert parent, (-21) its parent, (v, -22) its child v;
    // SetInt(image bits, -1) the last item's images, (image bits, i) child i's; SetText(text, -2)
    // appends under the insert parent; Clear(-3) deletes the insert parent's subtree, Clear(i) child i.
    void SetInt(int32_t value, int32_t index) override;
    void SetText(const char* text, int32_t index) override;
    void Clear(int32_t index) override;
    // `arg` is a handler id from RegisterTreeEvents (0: none); answers the TreeControl.
    void* GetExtension(uint32_t arg) override;

    intptr_t OnNotify(int32_t code) override;
    bool OnKeyDown(uint32_t virtualKey) override;
    void DragLeave() override;
    bool DragOver(int32_t x, int32_t y, const uint32_t payload[2]) override;
    void Drop(int32_t x, int32_t y, const uint32_t payload[2]) override;

    bool InsertItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) override;
    bool SetItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) override;
    bool SetImage(TreePath* path, int32_t image, int32_t selectedImage) override;
    bool DeleteItem(TreePath* path) override;
    bool Expand(TreePath* path) override;
    bool Collapse(TreePath* path) override;
    bool Select(TreePath* path) override;
    using FrmItemType::Select;

    // The path of an item; false when it is deeper than a path holds.
    bool PathOf(win::TreeItem item, TreePath* path) const;
    // The item a path names; null when none does.
    win::TreeItem ItemOfPath(const TreePath& path, int32_t depth) const;
    const TreePath& SelectionPath() const { return selectionPath_; }
    int32_t IconCount() const { return iconCount_; }

private:
    TreeEvents* Handler() const;
    win::TreeItem ChildOf(win::TreeItem parent, int32_t index) const;
    int32_t DepthOf(win::TreeItem item) const;
    void ApplyImageBits(win::TreeItem item, uint32_t bits);
    // Deletes an item's subtree, keeping the insert parent and the last item on live items.
    void DeleteSubtree(win::TreeItem item);
    // What the control's selection change reports: the new path, to the handler.
    void SelectionChanged(win::TreeItem item);
    void ClearSelection();

    win::TreeViewWindow* tree_;
    win::TreeItem insertParent_ = nullptr;
    win::TreeItem lastItem_ = nullptr;
    int32_t iconCount_ = 0;
    uint32_t handlerId_ = 0;
    TreePath selectionPath_;
    bool unfocusedClick_ = false;
};

// Handlers are handed to the tree by id, so that a handler that has gone is never called.
uint32_t RegisterTreeEvents(TreeEvents* handler);
void UnregisterTreeEvents(uint32_t handlerId);
TreeEvents* FindTreeEvents(uint32_t handlerId);
