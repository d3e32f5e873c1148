#pragma once
// Item definitions: static objects, handed to a form in a null-terminated table, that give a control
// its resize anchors and the settings of its kind.

#include <cstdint>

// Anchor flags: how a control follows a resize of its dialog.
enum AnchorFlags : uint32_t {
    kAnchorMoveDown = 1,
    kAnchorStretchHeight = 2,
    kAnchorMoveRight = 4,
    kAnchorStretchWidth = 8,
};
// Form flags of an embedded form when it has no definition of its own: stretch both ways.
constexpr uint32_t kDefaultFormFlags = kAnchorStretchHeight | kAnchorStretchWidth;

enum ItemDefKind : uint32_t {
    kAnyItemDef = 1,
    kFormItemDef = 2,
    kSectionTitlesDef = 3,
    kSectionColumnsDef = 4,
    kMultiLineGroupDef = 5,
    kEditItemDef = 6,
    kButtonImageDef = 7,
    kRadioRangeDef = 8,
    kListViewDef = 9,
    kTreeViewDef = 10,
    kComboItemDef = 11,
    kListBoxItemDef = 12,
    kProgressItemDef = 13,
    kUpDownItemDef = 14,
    kFrameItemDef = 15,
    kTabItemDef = 16,
    kScrlBarItemDef = 17,
    kToolBarItemDef = 18,
    kSliderItemDef = 19,
    kCctrlItemDef = 20,
};

class ItemDef {
public:
    ItemDef(uint32_t controlId, uint32_t kind, uint32_t flags)
        : controlId(controlId), kind(kind), flags(flags) {}
    virtual ~ItemDef() = default;
    virtual bool Matches(uint32_t id) const { return controlId == id; }
    virtual bool IsKind(uint32_t k) const { return kind == k; }
    virtual uint32_t GetFlags() const { return flags; }

    uint32_t controlId;
    uint32_t kind;
    uint32_t flags;
};

// Anchoring only.
class AnyItemDef : public ItemDef {
public:
    AnyItemDef(uint32_t controlId, uint32_t anchorFlags) : ItemDef(controlId, kAnyItemDef, anchorFlags) {}
};

// The form itself: its icons (0: none) and its anchor flags when embedded.
class FormItemDef : public ItemDef {
public:
    FormItemDef(uint32_t dialogId, uint32_t iconId, uint32_t smallIconId, uint32_t formFlags)
        : ItemDef(dialogId, kFormItemDef, formFlags), iconId(iconId), smallIconId(smallIconId) {}
    uint32_t iconId;
    uint32_t smallIconId;
};

// Edit settings; bit 0 of editFlags commits the text on every change.
class EditItemDef : public ItemDef {
public:
    EditItemDef(uint32_t controlId, uint32_t editFlags, uint32_t anchorFlags)
        : ItemDef(controlId, kEditItemDef, anchorFlags), editFlags(editFlags) {}
    uint32_t editFlags;
};

// Images of a button: the first, and the second (disabled or checked; 0: none).
class ButtonImageItemDef : public ItemDef {
public:
    ButtonImageItemDef(uint32_t controlId, uint32_t imageId, uint32_t secondImageId, uint32_t anchorFlags)
        : ItemDef(controlId, kButtonImageDef, anchorFlags), imageId(imageId), secondImageId(secondImageId) {}
    uint32_t imageId;
    uint32_t secondImageId;
};

// The id range of a radio button's group.
class RadioRangeItemDef : public ItemDef {
public:
    RadioRangeItemDef(uint32_t controlId, uint32_t firstId, uint32_t lastId, uint32_t anchorFlags)
        : ItemDef(controlId, kRadioRangeDef, anchorFlags), firstId(firstId), lastId(lastId) {}
    uint32_t firstId;
    uint32_t lastId;
};

// Initial entries of a combo box (null-terminated list).
class ComboItemDef : public ItemDef {
public:
    ComboItemDef(uint32_t controlId, const char* const* texts, uint32_t anchorFlags)
        : ItemDef(controlId, kComboItemDef, anchorFlags), texts(texts) {}
    const char* const* texts;
};

// Initial rows of a list box (null-terminated list).
class ListBoxItemDef : public ItemDef {
public:
    ListBoxItemDef(uint32_t controlId, const char* const* texts, uint32_t anchorFlags)
        : ItemDef(controlId, kListBoxItemDef, anchorFlags), texts(texts) {}
    const char* const* texts;
};

class ProgressItemDef : public ItemDef {
public:
    ProgressItemDef(uint32_t controlId, int32_t min, int32_t max, int32_t step, uint32_t anchorFlags)
        : ItemDef(controlId, kProgressItemDef, anchorFlags), min(min), max(max), step(step) {}
    int32_t min, max, step;
};

class UpDownItemDef : public ItemDef {
public:
    UpDownItemDef(uint32_t controlId, int32_t min, int32_t max, uint32_t anchorFlags)
        : ItemDef(controlId, kUpDownItemDef, anchorFlags), min(min), max(max) {}
    int32_t min, max;
};

class ScrlBarItemDef : public ItemDef {
public:
    ScrlBarItemDef(uint32_t controlId, int32_t rangeMax, int32_t pageSize, uint32_t anchorFlags)
        : ItemDef(controlId, kScrlBarItemDef, anchorFlags), rangeMax(rangeMax), pageSize(pageSize) {}
    int32_t rangeMax, pageSize;
};

// Trackbar settings; bit 0 of sliderFlags reports every position while the thumb is dragged.
class SliderItemDef : public ItemDef {
public:
    SliderItemDef(uint32_t controlId, uint32_t sliderFlags, int32_t min, int32_t max, int32_t tickAndPage,
                  uint32_t anchorFlags)
        : ItemDef(controlId, kSliderItemDef, anchorFlags),
          sliderFlags(sliderFlags),
          min(min),
          max(max),
          tickAndPage(tickAndPage) {}
    uint32_t sliderFlags;
    int32_t min, max, tickAndPage;
};

// The argument handed to a custom control.
class CctrlItemDef : public ItemDef {
public:
    CctrlItemDef(uint32_t controlId, uint32_t argument, uint32_t anchorFlags)
        : ItemDef(controlId, kCctrlItemDef, anchorFlags), argument(argument) {}
    uint32_t argument;
};

// A scrolling section whose columns are its cell templates, titled by tab-separated texts.
class SectionTitlesItemDef : public ItemDef {
public:
    SectionTitlesItemDef(uint32_t controlId, const char* columnTitles, uint32_t anchorFlags)
        : ItemDef(controlId, kSectionTitlesDef, anchorFlags), columnTitles(columnTitles) {}
    const char* columnTitles;
};

// One column of a scrolling section: a copy of template `templateId` with control id `cellId`.
struct SectionColumn {
    const char* title;
    int32_t width;
    uint32_t templateId;
    uint32_t cellId;
};

// A scrolling section built from column records (a null-terminated list of pointers).
class SectionColumnsItemDef : public ItemDef {
public:
    SectionColumnsItemDef(uint32_t controlId, const SectionColumn* const* columns, uint32_t anchorFlags)
        : ItemDef(controlId, kSectionColumnsDef, anchorFlags), columns(columns) {}
    const SectionColumn* const* columns;
};

// A group box that collects the edits and the scroll bar inside it.
class MultiLineGroupItemDef : public ItemDef {
public:
    MultiLineGroupItemDef(uint32_t controlId, uint32_t anchorFlags)
        : ItemDef(controlId, kMultiLineGroupDef, anchorFlags) {}
};

// A list view: tab-separated column titles and icon resources (each list ends with 0; null: none).
class ListViewItemDef : public ItemDef {
public:
    ListViewItemDef(uint32_t controlId, const char* columnTitles, int32_t iconSize, const uint32_t* iconIds,
                    const uint32_t* overlayIds, const uint32_t* stateIds, uint32_t anchorFlags)
        : ItemDef(controlId, kListViewDef, anchorFlags),
          columnTitles(columnTitles),
          iconSize(iconSize),
          iconIds(iconIds),
          overlayIds(overlayIds),
          stateIds(stateIds) {}
    const char* columnTitles;
    int32_t iconSize;
    const uint32_t* iconIds;
    const uint32_t* overlayIds;
    const uint32_t* stateIds;
};

// A tree view's images: icons (a list ending with 0), or with imageCount >= 1 a bitmap strip.
class TreeViewItemDef : public ItemDef {
public:
    TreeViewItemDef(uint32_t controlId, const uint32_t* iconIds, uint32_t bitmapId, int32_t imageCount,
                    uint32_t anchorFlags)
        : ItemDef(controlId, kTreeViewDef, anchorFlags),
          iconIds(iconIds),
          bitmapId(bitmapId),
          imageCount(imageCount) {}
    const uint32_t* iconIds;
    uint32_t bitmapId;
    int32_t imageCount;
};

// The dialog shown inside a gray frame.
class FrameItemDef : public ItemDef {
public:
    FrameItemDef(uint32_t controlId, uint32_t dialogId, uint32_t anchorFlags)
        : ItemDef(controlId, kFrameItemDef, anchorFlags), dialogId(dialogId) {}
    uint32_t dialogId;
};

// A tab control: tab-separated titles and the page dialogs (a list ending with 0).
class TabItemDef : public ItemDef {
public:
    TabItemDef(uint32_t controlId, const char* tabTitles, const uint32_t* pageDialogIds, uint32_t anchorFlags)
        : ItemDef(controlId, kTabItemDef, anchorFlags), tabTitles(tabTitles), pageDialogIds(pageDialogIds) {}
    const char* tabTitles;
    const uint32_t* pageDialogIds;
};

// One toolbar button: kind 1 push, 2 check, 3 option; a set of buttons ends with a record of kind 0.
struct ToolButton {
    uint32_t kind;
    uint32_t image;
    uint32_t value;
    uint32_t string;
};

// A toolbar: images (a standard set below 100, else a bitmap strip of imageCount images), button sets
// (a null-terminated list) and NUL-separated texts ended by a second NUL (may be null).
class ToolBarItemDef : public ItemDef {
public:
    ToolBarItemDef(uint32_t controlId, uint32_t bitmapId, int32_t imageCount,
                   const ToolButton* const* buttonSets, const char* strings, uint32_t anchorFlags)
        : ItemDef(controlId, kToolBarItemDef, anchorFlags),
          bitmapId(bitmapId),
          imageCount(imageCount),
          buttonSets(buttonSets),
          strings(strings) {}
    uint32_t bitmapId;
    int32_t imageCount;
    const ToolButton* const* buttonSets;
    const char* strings;
};

// The first definition in the null-terminated table whose Matches(id) is true; null when none.
const ItemDef* FindItemDef(uint32_t id, const ItemDef* const* table);

// The definition of a control when it is of `kind` and of class T; null otherwise.
template <typename T>
const T* DefOfKind(const ItemDef* def, uint32_t kind) {
    return def && def->IsKind(kind) ? dynamic_cast<const T*>(def) : nullptr;
}
