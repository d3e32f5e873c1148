#pragma once
// Addressing tree items by their position among their siblings at every level, the operations on a
// tree by such paths, and the events a tree reports to the application.

#include <cstdint>

// Position of an item among its siblings at each level, level 0 (the root level) first; depth 0
// names no item.
struct TreePath {
    static constexpr int32_t kMaxDepth = 32;
    int32_t index[kMaxDepth] = {};
    int32_t depth = 0;

    // Appends a level; false (and nothing changes) when the path is full.
    bool Push(int32_t position) {
        if (depth < 0 || depth >= kMaxDepth) return false;
        index[depth++] = position;
        return true;
    }
    bool operator==(const TreePath& other) const {
        if (depth != other.depth) return false;
        for (int32_t i = 0; i < depth && i < kMaxDepth; ++i)
            if (index[i] != other.index[i]) return false;
        return true;
    }
};

// What a tree reports; each call carries the tree's item id. Implemented by the application and
// installed with GetExtension.
class TreeEvents {
public:
    virtual ~TreeEvents() = default;
    virtual void OnSelect(uint32_t id, TreePath* path) = 0;  // depth 0: nothing selected
    virtual void OnDeleteKey(uint32_t id) = 0;
    virtual void OnExpand(uint32_t id, TreePath* path) = 0;
    virtual void OnCollapse(uint32_t id, TreePath* path) = 0;
    virtual void OnRightClick(uint32_t id, TreePath* path) = 0;
    // A drag may start from path: fills the two payload words.
    virtual bool CanDrag(uint32_t id, uint32_t payload[2], TreePath* path) = 0;
    virtual bool CanDrop(uint32_t id, const uint32_t payload[2], TreePath* path) = 0;
    virtual bool OnDrop(uint32_t id, const uint32_t payload[2], TreePath* path) = 0;
};

// Operations on a tree by path. A path that names no item changes nothing; the operations that
// create or address an item answer false for it.
class TreeControl {
public:
    virtual ~TreeControl() = default;
    // Under the item of the path without its last level (the root for depth 1): before the item at
    // path when there is one, else last. False when the parent does not exist or the tree is full.
    virtual bool InsertItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) = 0;
    virtual bool SetItem(TreePath* path, const char* text, int32_t image, int32_t selectedImage) = 0;
    virtual bool SetImage(TreePath* path, int32_t image, int32_t selectedImage) = 0;
    // Depth 0 deletes the whole tree.
    virtual bool DeleteItem(TreePath* path) = 0;
    virtual bool Expand(TreePath* path) = 0;
    virtual bool Collapse(TreePath* path) = 0;
    virtual bool Select(TreePath* path) = 0;
};
