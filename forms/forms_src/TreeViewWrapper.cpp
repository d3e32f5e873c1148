/*
 * Drives a tree control that the application can address in two ways. SetInt, SetText and Clear
 * work from a cursor, insertParent_, and on the item touched last, while the TreeControl methods
 * take a TreePath and resolve it to a handle at each call. Notifications travel the other way: the
 * item is turned into a path and passed to the handler whose id GetExtension stored. Handlers may
 * destroy this item, so code that uses members after such a call first tests a Life token; Expand
 * and Select also look up their item again, since the tree may have changed.
 */
#include "forms/forms_src/TreeViewWrapper.h"

#include <map>
#include <string>
#include <vector>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/WinDefs.h"

namespace {

// These index values are commands. They are negative so that they cannot clash with a child
// position, which starts at 0.
constexpr int32_t kRootParent = -20;
constexpr int32_t kUpParent = -21;
constexpr int32_t kDownParent = -22;
constexpr int32_t kLastItem = -1;
constexpr int32_t kAppend = -2;
constexpr int32_t kWholeSubtree = -3;
// Flags in the value given to SetInt: each says that its picture number, held in the lower bits,
// is to be used.
constexpr uint32_t kSetImage = 1u << 24;
constexpr uint32_t kSetSelectedImage = 1u << 25;

struct HandlerTable {
    std::map<uint32_t, TreeEvents*> handlers;
    uint32_t next = 1;
};

HandlerTable& Handlers() {
    // The table is allocated once and not freed, so it can still be used while static objects are
    // destroyed at exit.
    static auto* table = new HandlerTable;
    return *table;
}

}  // namespace

// Returns the id to pass to GetExtension, or 0 for a null handler. The loop steps over 0 and ids
// still in use, which matters once the counter wraps. The table keeps a plain pointer and does not
// own the handler, so it must be unregistered before it is deleted.
uint32_t RegisterTreeEvents(TreeEvents* handler) {
    if (!handler) return 0;
    HandlerTable& table = Handlers();
    while (table.next == 0 || table.handlers.count(table.next)) ++table.next;
    table.handlers[table.next] = handler;
    return table.next++;
}

void UnregisterTreeEvents(uint32_t handlerId) {
    Handlers().handlers.erase(handlerId);
}

// The tree looks its handler up for each event instead of keeping the pointer, so after
// unregistering, events are dropped.
TreeEvents* FindTreeEvents(uint32_t handlerId) {
    auto it = Handlers().handlers.find(handlerId);
    return it == Handlers().handlers.end() ? nullptr : it->second;
}

FrmTreeType::FrmTreeType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), tree_(window->TreeView()) {
    const auto* treeDef = DefOfKind<TreeViewItemDef>(def, kTreeViewDef);
    if (!treeDef || !tree_) return;
    // An image count below 1 selects single icons, listed up to a zero id and capped at 4096.
    if (treeDef->imageCount < 1) {
        std::vector<uint32_t> icons;
        for (const uint32_t* icon = treeDef->iconIds; icon && *icon && icons.size() < 4096; ++icon)
            icons.push_back(*icon);
        if (!icons.empty()) iconCount_ = tree_->SetIconImages(icons);
    } else {
        tree_->SetStripImages(treeDef->bitmapId, treeDef->imageCount);  // strip images: no icon count
    }
}

TreeEvents* FrmTreeType::Handler() const {
    return FindTreeEvents(handlerId_);
}

// Climbs from the item to its root, counting earlier siblings at each level, then reverses the
// counts. The second child of the third root collects 1, 2 and becomes the path 2, 1 with depth 2.
// A null item gives depth 0 and true; an item too deep gives false and leaves the path empty.
bool FrmTreeType::PathOf(win::TreeItem item, TreePath* path) const {
    *path = TreePath();
    int32_t levels[TreePath::kMaxDepth];
    int32_t depth = 0;
    for (win::TreeItem at = item; at; at = tree_->ParentOf(at)) {
        if (depth >= TreePath::kMaxDepth) return false;  // deeper than a path holds
        int32_t before = 0;
        for (win::TreeItem p = tree_->PreviousSibling(at); p; p = tree_->PreviousSibling(p)) ++before;
        levels[depth++] = before;
    }
    for (int32_t i = 0; i < depth; ++i) path->index[i] = levels[depth - 1 - i];
    path->depth = depth;
    return true;
}

// A null parent means the root level. Null comes back when the index is negative or past the last
// child.
win::TreeItem FrmTreeType::ChildOf(win::TreeItem parent, int32_t index) const {
    if (index < 0) return nullptr;
    win::TreeItem item = parent ? tree_->FirstChild(parent) : tree_->FirstRoot();
    for (int32_t i = 0; item && i < index; ++i) item = tree_->NextSibling(item);
    return item;
}

// Resolves the first depth levels of a path, so a depth one short of the full path finds the
// parent. Callers can write a path's fields freely, so the depth is checked before index is read.
win::TreeItem FrmTreeType::ItemOfPath(const TreePath& path, int32_t depth) const {
    if (!tree_ || depth < 1 || depth > TreePath::kMaxDepth || depth > path.depth) return nullptr;
    win::TreeItem item = nullptr;
    for (int32_t level = 0; level < depth; ++level) {
        item = ChildOf(item, path.index[level]);
        if (!item) return nullptr;
    }
    return item;
}

// A null item has depth 0 and a root item depth 1.
int32_t FrmTreeType::DepthOf(win::TreeItem item) const {
    int32_t depth = 0;
    for (win::TreeItem at = item; at; at = tree_->ParentOf(at)) ++depth;
    return depth;
}

// The low 12 bits hold the image and the next 4 the selected image, each wrapped to the icon
// count. With 4 icons, 0x03002005 gives image 5 % 4 = 1 and selected image 2. A picture whose flag
// is clear is passed as -1.
void FrmTreeType::ApplyImageBits(win::TreeItem item, uint32_t bits) {
    if (!item || iconCount_ <= 0) return;
    int32_t image = (bits & kSetImage) ? static_cast<int32_t>(bits & 0xFFF) % iconCount_ : -1;
    int32_t selected =
        (bits & kSetSelectedImage) ? static_cast<int32_t>((bits >> 12) & 0xF) % iconCount_ : -1;
    tree_->SetItemImages(item, image, selected);
}

void FrmTreeType::SetInt(int32_t value, int32_t index) {
    if (!tree_) return;
    switch (index) {
        case kRootParent:
            insertParent_ = nullptr;
            return;
        case kUpParent:
            // From a root item this leads to null, which is the root level.
            if (insertParent_) insertParent_ = tree_->ParentOf(insertParent_);
            return;
        case kDownParent:
            // Here value is a child position, not image bits; if there is no such child the cursor
            // stays put.
            if (win::TreeItem child = ChildOf(insertParent_, value)) insertParent_ = child;
            return;
        case kLastItem:
            ApplyImageBits(lastItem_, static_cast<uint32_t>(value));
            return;
        default:
            if (index < 0) return;
            if (win::TreeItem child = ChildOf(insertParent_, index)) {
                // Naming a child by position also makes it the item that a later kLastItem call
                // changes.
                lastItem_ = child;
                ApplyImageBits(child, static_cast<uint32_t>(value));
            }
            return;
    }
}

void FrmTreeType::SetText(const char* text, int32_t index) {
    if (!tree_ || index != kAppend) return;
    // The new item would lie deeper than a path can name it.
    if (DepthOf(insertParent_) >= TreePath::kMaxDepth) return;
    int32_t count = tree_->ItemCount();
    win::TreeItem item = tree_->InsertItem(insertParent_, -1, text);
    // Each item carries the item count from before its insertion, so the first one added to an
    // empty tree gets 0 and the next 1.
    tree_->SetItemData(item, count);
    lastItem_ = item;
}

// A null item stands for the whole tree. The kept handles are checked before the delete because
// inside climbs through parents, which needs live items. A cursor inside the subtree moves to the
// parent of the deleted item; lastItem_ is just cleared.
void FrmTreeType::DeleteSubtree(win::TreeItem item) {
    auto inside = [&](win::TreeItem probe) {
        for (win::TreeItem at = probe; at; at = tree_->ParentOf(at))
            if (at == item) return true;
        return false;
    };
    // Handles kept here must not outlive their items.
    if (item && inside(insertParent_)) insertParent_ = tree_->ParentOf(item);
    if (!item || inside(lastItem_)) lastItem_ = nullptr;
    if (!item) insertParent_ = nullptr;
    tree_->DeleteItem(item);
}

// kWholeSubtree deletes the cursor's item with everything below it, or the whole tree when the
// cursor is at the root level. Other values name a child of the cursor, and one that does not
// exist changes nothing.
void FrmTreeType::Clear(int32_t index) {
    if (!tree_) return;
    if (index == kWholeSubtree) {
        win::TreeItem gone = insertParent_;
        DeleteSubtree(gone);
        if (selectionPath_.depth > 0) {
            selectionPath_ = TreePath();
            if (TreeEvents* handler = Handler()) handler->OnSelect(id_, &selectionPath_);
        }
        return;
    }
    if (win::TreeItem child = ChildOf(insertParent_, index)) DeleteSubtree(child);
}

void* FrmTreeType::GetExtension(uint32_t arg) {
    handlerId_ = arg;
    // The cast matters because the result is a void pointer: the TreeControl part may lie at
    // another address than the object, so the caller must cast back to exactly that type.
    return static_cast<TreeControl*>(this);
}

// An item too deep for a path is reported like no selection, with depth 0.
void FrmTreeType::SelectionChanged(win::TreeItem item) {
    if (!item || !PathOf(item, &selectionPath_)) selectionPath_ = TreePath();
    if (TreeEvents* handler = Handler()) handler->OnSelect(id_, &selectionPath_);
}

void FrmTreeType::ClearSelection() {
    // Read before the selection is dropped, so that clearing an empty selection sends no event.
    bool had = tree_->Selection() != nullptr;
    tree_->Select(nullptr);
    if (had) SelectionChanged(nullptr);
}

intptr_t FrmTreeType::OnNotify(int32_t code) {
    if (!tree_) return 0;
    std::weak_ptr<int> life = Life();
    TreePath path;
    win::TreeItem item = tree_->NotifyItem();
    switch (code) {
        case win::TVN_SELCHANGINGA:
            // A nonzero answer makes the control refuse the change, so a click into a tree without
            // focus does not move the selection.
            return unfocusedClick_ ? 1 : 0;
        case win::TVN_SELCHANGEDA:
            SelectionChanged(item);
            return 0;
        case win::TVN_ITEMEXPANDINGA:
            if (TreeEvents* handler = Handler(); handler && PathOf(item, &path))
                handler->OnExpand(id_, &path);
            return 0;
        case win::TVN_ITEMEXPANDEDA:
            if (TreeEvents* handler = Handler(); handler && PathOf(item, &path))
                handler->OnCollapse(id_, &path);
            return 0;
        case win::NM_KILLFOCUS:
            unfocusedClick_ = true;
            return 0;
        case win::NM_SETFOCUS:
            unfocusedClick_ = false;
            // The click that brought the focus could not move the selection: the remembered one holds.
            if (win::TreeItem remembered = ItemOfPath(selectionPath_, selectionPath_.depth);
                remembered && tree_->Selection() != remembered) {
                tree_->Select(remembered);
                SelectionChanged(remembered);
            }
            return 0;
        case win::NM_CLICK:
            // Without focus the click just records its path, and NM_SETFOCUS then selects that
            // item. A click on empty space records depth 0, which resolves to no item, so gaining
            // the focus leaves the selection alone.
            if (unfocusedClick_) {
                if (!item || !PathOf(item, &selectionPath_)) selectionPath_ = TreePath();
            } else if (!item) {
                ClearSelection();
            }
            return 0;
        case win::NM_RCLICK:
            if (!item) {
                ClearSelection();
                return 0;
            }
            tree_->Select(item);
            if (!PathOf(item, &selectionPath_)) selectionPath_ = TreePath();
            if (TreeEvents* handler = Handler()) {
                handler->OnSelect(id_, &selectionPath_);
                if (life.expired()) return 0;
                path = selectionPath_;
                // The handler is looked up again because OnSelect may have unregistered it. It
                // gets a copy, so changes it makes to the path do not reach selectionPath_.
                if (TreeEvents* again = Handler()) again->OnRightClick(id_, &path);
            }
            return 0;
        case win::TVN_BEGINDRAGA: {
            TreeEvents* handler = Handler();
            uint32_t payload[2] = {0, 0};
            if (!handler || !PathOf(item, &path) || !handler->CanDrag(id_, payload, &path)) return 0;
            if (life.expired()) return 0;
            // Clearing the selection can call the handler again, so life is tested a second time
            // before the drag starts.
            ClearSelection();
            if (life.expired()) return 0;
            // Notification positions count from the tree's corner and are shifted by its place in
            // the form: x 15 in a tree at left 40 becomes 55. DragOver and Drop subtract the same
            // offset.
            form_->BeginDrag(tree_->NotifyX() + anchorRect_.left, tree_->NotifyY() + anchorRect_.top,
                             payload[0], payload[1]);
            return 0;
        }
        default:
            return 0;
    }
}

bool FrmTreeType::OnKeyDown(uint32_t virtualKey) {
    if (virtualKey == win::VK_DELETE) {
        std::weak_ptr<int> life = Life();
        if (TreeEvents* handler = Handler()) handler->OnDeleteKey(id_);
        // If the handler destroyed the tree, the key counts as handled; otherwise the base class
        // still gets it.
        if (life.expired()) return true;
    }
    return FrmItemType::OnKeyDown(virtualKey);
}

void FrmTreeType::DragLeave() {
    if (tree_) tree_->SetDropHighlight(nullptr);
}

bool FrmTreeType::DragOver(int32_t x, int32_t y, const uint32_t payload[2]) {
    if (!tree_) return false;
    win::TreeItem item = tree_->ItemAt(x - anchorRect_.left, y - anchorRect_.top);
    if (!item) {
        tree_->SetDropHighlight(nullptr);
        return false;
    }
    // The highlight doubles as the remembered answer: CanDrop is not asked again while the pointer
    // stays on an item that accepted.
    if (tree_->DropHighlight() == item) return true;
    TreePath path;
    TreeEvents* handler = Handler();
    if (handler && PathOf(item, &path) && handler->CanDrop(id_, payload, &path)) {
        tree_->SetDropHighlight(item);
        return true;
    }
    tree_->SetDropHighlight(nullptr);  // a refusing item shows no highlight of an earlier one
    return false;
}

void FrmTreeType::Drop(int32_t x, int32_t y, const uint32_t payload[2]) {
    if (!tree_) return;
    tree_->SetDropHighlight(nullptr);
    win::TreeItem item = tree_->ItemAt(x - anchorRect_.left, y - anchorRect_.top);
    TreePath path;
    TreeEvents* handler = Handler();
    if (!item || !handler || !PathOf(item, &path)) return;
    std::weak_ptr<int> life = Life();
    // The order of the tests matters: OnDrop may destroy this item, so life is checked before
    // window_ is used.
    if (handler->OnDrop(id_, payload, &path) && !life.expired() && !window_->HasFocus()) window_->SetFocus();
}

// Path 2, 0 inserts under the third root, before its first child if it has one. With 3 children
// there, path 2, 9 names no item, so position becomes -1 and the new item goes last. At depth 1
// the parent stays null, meaning the root level.
bool FrmTreeType::InsertItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) {
    if (!tree_ || !path || path->depth < 1 || path->depth > TreePath::kMaxDepth) return false;
    win::TreeItem parent = nullptr;
    if (path->depth > 1 && !(parent = ItemOfPath(*path, path->depth - 1))) return false;
    int32_t position = ItemOfPath(*path, path->depth) ? path->index[path->depth - 1] : -1;
    win::TreeItem item = tree_->InsertItem(parent, position, text);
    tree_->SetItemImages(item, image, selectedImage);
    return true;
}

bool FrmTreeType::SetItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) {
    // ItemOfPath also gives null when there is no tree control, so no separate check of tree_ is
    // needed.
    win::TreeItem item = path ? ItemOfPath(*path, path->depth) : nullptr;
    if (!item) return false;
    tree_->SetItemText(item, text);
    tree_->SetItemImages(item, image, selectedImage);
    return true;
}

bool FrmTreeType::SetImage(TreePath* path, int32_t image, int32_t selectedImage) {
    win::TreeItem item = path ? ItemOfPath(*path, path->depth) : nullptr;
    if (!item) return false;
    tree_->SetItemImages(item, image, selectedImage);
    return true;
}

bool FrmTreeType::DeleteItem(TreePath* path) {
    if (!tree_ || !path) return false;
    if (path->depth == 0) {
        // With the cursor reset, kWholeSubtree covers the entire tree and not just the cursor's
        // branch.
        insertParent_ = nullptr;
        Clear(kWholeSubtree);
        return true;
    }
    win::TreeItem item = ItemOfPath(*path, path->depth);
    if (!item) return false;
    std::weak_ptr<int> life = Life();
    // The selection is cleared and reported while the item still exists. If that report destroys
    // the tree control's wrapper, the answer is still true because the path did name an item.
    ClearSelection();
    if (life.expired()) return true;
    DeleteSubtree(item);
    return true;
}

bool FrmTreeType::Expand(TreePath* path) {
    win::TreeItem item = path ? ItemOfPath(*path, path->depth) : nullptr;
    if (!item) return false;
    if (!tree_->IsExpanded(item)) {
        std::weak_ptr<int> life = Life();
        TreePath copy = *path;
        // The event goes out before the branch opens, so the handler can still add children to it.
        // It gets a copy, which keeps the caller's path intact for the second lookup.
        if (TreeEvents* handler = Handler()) handler->OnExpand(id_, &copy);
        if (life.expired()) return true;
        item = ItemOfPath(*path, path->depth);  // the handler may have changed the tree
        if (!item) return true;
    }
    tree_->Expand(item, true);
    return true;
}

bool FrmTreeType::Collapse(TreePath* path) {
    win::TreeItem item = path ? ItemOfPath(*path, path->depth) : nullptr;
    if (!item) return false;
    if (tree_->IsExpanded(item)) {
        tree_->Expand(item, false);
        TreePath copy = *path;
        // Unlike Expand, this reports after the change, and no member is used afterwards, so no
        // life check is needed.
        if (TreeEvents* handler = Handler()) handler->OnCollapse(id_, &copy);
    }
    return true;
}

bool FrmTreeType::Select(TreePath* path) {
    win::TreeItem item = path ? ItemOfPath(*path, path->depth) : nullptr;
    if (!item) return false;
    std::weak_ptr<int> life = Life();
    // Focus comes first because selection changes are refused while unfocusedClick_ is set, and
    // NM_SETFOCUS clears it. That notification may also restore the remembered selection and call
    // the handler, so both life and the item are checked again.
    window_->SetFocus();
    if (life.expired()) return true;
    item = ItemOfPath(*path, path->depth);
    if (!item) return true;
    bool moved = tree_->Selection() != item;
    tree_->Select(item);
    if (moved) SelectionChanged(item);
    return true;
}
