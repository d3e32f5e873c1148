/*
 * Supplies the default behaviour for an item bound to one control. Events arrive from the window
 * through the sink that the constructor installs and go on to the owning form, tagged with the
 * item's id. Operations from the application run the other way, ending in calls on the window. The
 * anchor rectangle is the item's own record of the control's place, which moves, resizes and
 * dialog relayouts must keep current. A call into the form may delete the item, so code that
 * continues afterwards first tests a life token.
 */
#include "forms/forms_src/FrmItemType.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/FormValue.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/WinDefs.h"

// Moving and stretching are independent and add up: with top 10, bottom 30, dy 5 and both vertical
// flags set, top becomes 15 and bottom 40.
bool ApplyAnchor(win::Rect* rect, int32_t dx, int32_t dy, uint32_t flags) {
    bool changed = false;
    if (dy != 0 && (flags & kAnchorMoveDown)) rect->top += dy, rect->bottom += dy, changed = true;
    if (dx != 0 && (flags & kAnchorMoveRight)) rect->left += dx, rect->right += dx, changed = true;
    if (dy != 0 && (flags & kAnchorStretchHeight)) rect->bottom += dy, changed = true;
    if (dx != 0 && (flags & kAnchorStretchWidth)) rect->right += dx, changed = true;
    return changed;
}

// The product is formed in 64 bits so a large size cannot overflow, and a negative size loses its
// sign. For 90 tenths at 96 dpi, 8640 / 72 gives 120 tenths of a pixel, hence 12.
int32_t FontPixelHeight(int32_t tenthsOfPoint, int32_t dpi) {
    int64_t p = static_cast<int64_t>(tenthsOfPoint) * dpi / 72;
    return static_cast<int32_t>(std::llabs(p) / 10.0 + 0.5);
}

// The window must not be null, since its rectangle is read here; a null definition only means no
// anchoring. The dummy scroll info is a placeholder until SetScrollInfo replaces it.
FrmItemType::FrmItemType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : form_(form),
      window_(window),
      id_(id),
      anchorFlags_(def ? def->GetFlags() : 0),
      anchorRect_(window->GetRect()),
      scrollInfo_(new DummyScrollInfo(id)) {
    window_->SetSink(this);
}

FrmItemType::~FrmItemType() {
    // Another item may have become the window's sink since, and its registration has to survive
    // this destructor.
    if (window_ && window_->Sink() == this) window_->SetSink(nullptr);
    if (scrollInfo_) scrollInfo_->Release();
}

Form* FrmItemType::OwnerForm() const {
    return form_->Owner();
}

// The index -1 tells the form that the change concerns the whole text, not a row.
void FrmItemType::OnCommand(uint32_t code, int32_t) {
    if (code == win::EN_CHANGE) {
        TextValue value(window_->GetText());
        OwnerForm()->ItemChange(id_, value, -1);
    }
}

intptr_t FrmItemType::OnNotify(int32_t) {
    return 0;
}

// Only the upper 16 bits change: id 0x00010064 with high 3 becomes 0x00030064.
void FrmItemType::SetIdHigh(uint16_t high) {
    id_ = (static_cast<uint32_t>(high) << 16) | (id_ & 0xFFFF);
}

// The item takes over the caller's reference and releases it on the next replacement or on
// destruction. Null is accepted, as the users of the field test it.
void FrmItemType::SetScrollInfo(ScrollInfo* info) {
    if (scrollInfo_) scrollInfo_->Release();
    scrollInfo_ = info;
}

// Focus requested here is reported later through OnFocus. A control that already has it would see
// no change, so the same reports are made directly.
void FrmItemType::TakeFocus() {
    if (!window_->HasFocus()) {
        window_->SetFocus();
        return;
    }
    std::weak_ptr<int> life = life_;
    OwnerForm()->ItemFocus(id_, true);
    // ItemFocus may have deleted this item, so the token is tested before any member is read.
    if (!life.expired() && scrollInfo_) scrollInfo_->OnItemFocus(id_);
}

void FrmItemType::OnFocus(bool gained) {
    std::weak_ptr<int> life = life_;
    OwnerForm()->ItemFocus(id_, gained);
    if (gained && !life.expired() && scrollInfo_) scrollInfo_->OnItemFocus(id_);
}

bool FrmItemType::OnKeyDown(uint32_t virtualKey) {
    return scrollInfo_ && scrollInfo_->OnKeyDown(virtualKey, id_);
}

// The rectangle is updated in place, so successive size changes accumulate; the window is touched
// only when an anchor applied.
bool FrmItemType::Relayout(const DeferInfo& info) {
    if (ApplyAnchor(&anchorRect_, info.dx, info.dy, anchorFlags_)) window_->SetRect(anchorRect_);
    return true;
}

uint32_t FrmItemType::GetStyle() const {
    return window_->Style();
}
win::Rect FrmItemType::GetWindowRect() const {
    return window_->GetScreenRect();
}

void FrmItemType::SetLayout(const ItemDef*, uint32_t) {}

// Each colour is preset so that one PaletteColor leaves unwritten reaches the window as kNoColor.
void FrmItemType::ApplyColors() {
    uint32_t text = win::kNoColor, back = win::kNoColor, brush = win::kNoColor;
    PaletteColor(colors_.text, &text);
    PaletteColor(colors_.back, &back);
    PaletteColor(colors_.brush, &brush);
    window_->SetColors(text, back, brush);
}

void FrmItemType::SetColors(const ColorSet& colors) {
    colors_ = colors;
    ApplyColors();
}

void FrmItemType::SetColorScheme(uint32_t scheme) {
    colors_ = ColorScheme(scheme);
    ApplyColors();
}

// The number goes through the virtual SetText, so a derived class decides what the index means.
// The longest value takes 20 characters plus the terminator.
void FrmItemType::SetInt64(int64_t value, int32_t index) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    SetText(text, index);
}

void FrmItemType::SetInt(int32_t value, int32_t index) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetText(text, index);
}

void FrmItemType::SetFloat(double value, int32_t index) {
    // "%f" of 1e308 needs over 300 characters: a bounded buffer, and exponent notation beyond it.
    char text[64];
    int n = std::snprintf(text, sizeof text, "%f", value);
    // snprintf returns the length it needed, so a result of 64 or more means the text was cut off.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) std::snprintf(text, sizeof text, "%g", value);
    SetText(text, index);
}

void FrmItemType::SetText(const char* text, int32_t) {
    window_->SetText(text);
}

void FrmItemType::SetFont(const char* face, int32_t tenthsOfPoint, uint32_t style, int32_t) {
    std::string name(face ? face : "");
    if (name.size() > 31) name.resize(31);  // a font face name holds at most 31 characters
    window_->SetFont(name.c_str(), FontPixelHeight(tenthsOfPoint, win::ScreenDpiY()), style & 1, style & 2,
                     style & 4, style & 8);
}

void FrmItemType::Enable(bool enable, int32_t) {
    window_->Enable(enable);
}
void FrmItemType::Show(bool show, int32_t) {
    window_->Show(show);
}

void FrmItemType::Move(int32_t x, int32_t y) {
    win::Rect r = window_->GetRect();
    window_->SetRect({x, y, x + r.Width(), y + r.Height()});
    // Reading the rectangle back makes the next Relayout start from the new place instead of
    // returning the control to its old one.
    anchorRect_ = window_->GetRect();
}

void FrmItemType::Resize(int32_t cx, int32_t cy) {
    win::Rect r = window_->GetRect();
    window_->SetRect({r.left, r.top, r.left + cx, r.top + cy});
    anchorRect_ = window_->GetRect();
}

void FrmItemType::Clear(int32_t) {
    window_->SetText("");
}
void FrmItemType::Select(int32_t) {}
