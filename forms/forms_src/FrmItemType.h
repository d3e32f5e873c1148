#pragma once
// The base item over one control: the control's events on one side, the application's item operations
// (AppSetItem) on the other, and the control's anchoring on dialog resizes.

#include <cstdint>
#include <memory>
#include <vector>

#include "forms/forms_src/AppSetItem.h"
#include "forms/forms_src/ItemDef.h"
#include "forms/forms_src/ScrollInfo.h"
#include "forms/window/WindowLayer.h"

class Form;
class Formintl;
class SubDialog;

// Moves and stretches `rect` for a client size change of (dx, dy); true when anything changed.
bool ApplyAnchor(win::Rect* rect, int32_t dx, int32_t dy, uint32_t anchorFlags);

// Font height in pixels for a size in tenths of a point at `dpi`, rounded half up.
int32_t FontPixelHeight(int32_t tenthsOfPoint, int32_t dpi);

struct DeferInfo {
    int32_t dx = 0, dy = 0;
    Formintl* form = nullptr;
};

class FrmItemType : public win::ControlSink, public AppSetItem {
public:
    FrmItemType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmItemType() override;

    uint32_t Id() const { return id_; }
    win::ControlWindow* Window() const { return window_; }
    uint32_t AnchorFlags() const { return anchorFlags_; }
    void GetAnchorRect(win::Rect* out) const { *out = anchorRect_; }

    // Control side.
    virtual void OnCommand(uint32_t code, int32_t arg);
    virtual intptr_t OnNotify(int32_t code);
    virtual void SetIdHigh(uint16_t high);
    virtual void SetScrollInfo(ScrollInfo* info);
    virtual void TakeFocus();
    virtual void OnFocus(bool gained);
    virtual bool OnKeyDown(uint32_t virtualKey);
    virtual bool Relayout(const DeferInfo& info);
    // Drag and drop: a drag started by an item of this dialog passes over and is dropped on items.
    virtual void DragLeave() {}
    virtual bool DragOver(int32_t, int32_t, const uint32_t[2]) { return false; }
    virtual void Drop(int32_t, int32_t, const uint32_t[2]) {}
    virtual uint32_t GetStyle() const;
    virtual win::Rect GetWindowRect() const;
    // Dialogs this item places (tab pages, a frame's dialog): their items are found by id too.
    virtual std::vector<SubDialog*> GetSubWindows() const { return {}; }
    // Items this item made and owns (grid cells): found by id as well.
    virtual std::vector<FrmItemType*> GetChildItems() const { return {}; }

    void OnControlCommand(uint32_t code, int32_t arg) override { OnCommand(code, arg); }
    void OnControlNotify(int32_t code) override { OnNotify(code); }
    intptr_t OnControlNotifyResult(int32_t code) override { return OnNotify(code); }
    void OnControlFocus(bool gained) override { OnFocus(gained); }
    bool OnControlKeyDown(uint32_t virtualKey) override { return OnKeyDown(virtualKey); }
    void OnControlMouseDown(int32_t x, int32_t y) override {
        lastMouseX_ = x;
        lastMouseY_ = y;
    }

    // Item operations with their defaults.
    void SetLayout(const ItemDef* def, uint32_t arg) override;
    void SetColors(const ColorSet& colors) override;
    void SetInt64(int64_t value, int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;
    void SetFloat(double value, int32_t index) override;
    void SetText(const char* text, int32_t index) override;
    void SetColorScheme(uint32_t scheme) override;
    void SetFont(const char* face, int32_t tenthsOfPoint, uint32_t style, int32_t index) override;
    void Enable(bool enable, int32_t index) override;
    void Show(bool show, int32_t index) override;
    void Move(int32_t x, int32_t y) override;
    void Resize(int32_t cx, int32_t cy) override;
    void Clear(int32_t index) override;
    void Select(int32_t index) override;
    ScrollInfo* GetScrollInfo() override { return scrollInfo_; }
    int32_t GetWidth() override { return anchorRect_.Width(); }
    int32_t GetHeight() override { return anchorRect_.Height(); }
    int32_t GetX(int32_t) override { return anchorRect_.left; }
    int32_t GetY(int32_t) override { return anchorRect_.top; }
    void* GetExtension(uint32_t) override { return nullptr; }

protected:
    Form* OwnerForm() const;
    // A token that expires when the item is deleted: code that runs after a callback into the
    // application checks it, since the callback may have closed and deleted the form.
    std::weak_ptr<int> Life() const { return life_; }
    void ApplyColors();

    Formintl* form_;
    win::ControlWindow* window_;
    uint32_t id_;
    uint32_t anchorFlags_;
    win::Rect anchorRect_;
    ColorSet colors_;
    ScrollInfo* scrollInfo_;
    int32_t lastMouseX_ = 0, lastMouseY_ = 0;

private:
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// Wrapper classes chosen by window class and style.
enum class WrapperKind {
    kItem,
    kPushBtn,
    kCheckBtn,
    kRadioBtn,
    kScrlSect,
    kMultiLineGroup,
    kEdit,
    kBmp,
    kIcon,
    kFrame,
    kList,
    kDateTime,
    kCal,
    kCombo,
    kListBox,
    kProgress,
    kUpDown,
    kTab,
    kToolBar,
    kSlider,
    kTree,
    kScrlBar,
    kCctrl,
    kCustomProgress,
};
WrapperKind ChooseWrapper(const char* className, uint32_t style, const ItemDef* def);
// Wraps one direct child control of the form's dialog; the item becomes the control's sink.
FrmItemType* WrapChildControl(win::ControlWindow* control, Formintl* form);
// Wraps every control of a dialog that has no sink yet, scrolling sections first so that their cell
// templates are patterns before anything wraps them; the items report to `form`.
std::vector<FrmItemType*> WrapDialogControls(win::DialogWindow* dialog, Formintl* form);
