// Progress bars, up-down controls, trackbars and scroll bars. Every position and range is clamped to
// what the control can hold before it reaches it.

#include <algorithm>
#include <cstdint>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

namespace {

// Limits a value to a signed 16-bit word: 40000 becomes 32767 and -40000 becomes -32768.
int32_t Clamp16(int32_t v) {
    return std::clamp<int32_t>(v, INT16_MIN, INT16_MAX);
}
// Limits a value to an unsigned 16-bit word: 70000 becomes 65535 and -5 becomes 0.
int32_t ClampU16(int32_t v) {
    return std::clamp<int32_t>(v, 0, UINT16_MAX);
}

// Reads the range back from the control, so a position is held to the limits in force now, not
// those of the item definition. The ends are swapped when reversed because std::clamp requires its
// lower bound not to exceed the upper: a range of 100 to 0 turns 130 into 100.
int32_t ClampToRange(int64_t v, win::ControlWindow* window) {
    int32_t min = 0, max = 0;
    window->GetRange(&min, &max);
    if (min > max) std::swap(min, max);
    return static_cast<int32_t>(std::clamp<int64_t>(v, min, max));
}

}  // namespace

FrmProgressType::FrmProgressType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    int32_t min = 0, max = 100, step = 10;
    // The defaults above stand when the definition is not a progress record.
    if (const auto* range = DefOfKind<ProgressItemDef>(def, kProgressItemDef)) {
        min = range->min;
        max = range->max;
        step = range->step;
    }
    // The range travels as two 16-bit words.
    window_->SetRange(ClampU16(min), ClampU16(max));
    window_->SetStep(step);
}

void FrmProgressType::SetFloat(double value, int32_t) {
    window_->SetPos(ClampToRange(ClampToInt32(value), window_));
}

FrmUpDownType::FrmUpDownType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    int32_t min = 0, max = 100;
    if (const auto* range = DefOfKind<UpDownItemDef>(def, kUpDownItemDef)) {
        min = range->min;
        max = range->max;
    }
    window_->SetRange(Clamp16(min), Clamp16(max));
}

// Only the final thumb position is passed to the form; other scroll codes are dropped.
void FrmUpDownType::OnCommand(uint32_t code, int32_t position) {
    if (code != win::SB_THUMBPOSITION) return;
    NumValue value(position);
    OwnerForm()->ItemChange(id_, value, -1);
}

void FrmUpDownType::SetFloat(double value, int32_t) {
    window_->SetPos(ClampToRange(Clamp16(ClampToInt32(value)), window_));
}

FrmSliderType::FrmSliderType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    uint32_t flags = 0;
    int32_t min = 0, max = 100, tickAndPage = 10;
    if (const auto* slider = DefOfKind<SliderItemDef>(def, kSliderItemDef)) {
        flags = slider->sliderFlags;
        min = slider->min;
        max = slider->max;
        tickAndPage = slider->tickAndPage;
    }
    // Bit 0 of the flags picks which of the two thumb codes OnCommand reports.
    trackReports_ = flags & 1;
    window_->SetRange(Clamp16(min), Clamp16(max));
    window_->SetStep(tickAndPage);
    // The record has one number for both, so a line step and a page step start out the same size.
    window_->SetPage(tickAndPage);
}

// Either every position while the thumb is dragged, or only the final one.
void FrmSliderType::OnCommand(uint32_t code, int32_t position) {
    int32_t reported;
    switch (code) {
        case win::TB_LINEUP:
        case win::TB_LINEDOWN:
        case win::TB_PAGEUP:
        case win::TB_PAGEDOWN:
        case win::TB_TOP:
        case win::TB_BOTTOM:
            // Under Win32 rules the position argument is meaningful for the two thumb codes alone,
            // so for these codes the control is asked where the thumb went.
            reported = window_->GetPos();
            break;
        case win::TB_THUMBPOSITION:
            // Exactly one of the two thumb codes gets through for a given flag. Letting both
            // through would report the end of a drag twice.
            if (trackReports_) return;
            reported = position;
            break;
        case win::TB_THUMBTRACK:
            if (!trackReports_) return;
            reported = position;
            break;
        default:
            return;
    }
    NumValue value(reported);
    OwnerForm()->ItemChange(id_, value, -1);
}

void FrmSliderType::SetInt(int32_t value, int32_t) {
    window_->SetPos(ClampToRange(value, window_));
}

void FrmSliderType::SetFloat(double value, int32_t) {
    window_->SetPos(ClampToRange(ClampToInt32(value), window_));
}

FrmScrlBarType::FrmScrlBarType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    int32_t rangeMax = 100, page = 10;
    if (const auto* bar = DefOfKind<ScrlBarItemDef>(def, kScrlBarItemDef)) {
        rangeMax = bar->rangeMax;
        page = bar->pageSize;
    }
    window_->SetRange(0, rangeMax);
    window_->SetPage(page);
}

// Reports where the user wants the bar; the bar moves only when the form sets the position.
void FrmScrlBarType::OnCommand(uint32_t code, int32_t thumbPosition) {
    // The sums are done in 64 bits, so a step from a position near the int32 limits cannot
    // overflow before the clamp below.
    int64_t pos = window_->GetPos(), page = window_->GetPage();
    int32_t min = 0, max = 0;
    window_->GetRange(&min, &max);
    int64_t next;
    switch (code) {
        case win::SB_LINEUP:
            next = pos - 1;
            break;
        case win::SB_LINEDOWN:
            next = pos + 1;
            break;
        case win::SB_PAGEUP:
            next = pos - page;
            break;
        case win::SB_PAGEDOWN:
            next = pos + page;
            break;
        case win::SB_THUMBPOSITION:
            next = thumbPosition;
            break;
        case win::SB_TOP:
            next = 0;
            break;
        case win::SB_BOTTOM:
            next = static_cast<int64_t>(max) - page;
            break;
        default:
            return;
    }
    // The request is limited to int32 but not to the bar's range: a line up from 0 reports -1.
    // SetInt applies the range when the form sets the position. The scroll code goes along as the
    // third argument, where the other controls here pass -1.
    NumValue value(static_cast<int32_t>(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX)));
    OwnerForm()->ItemChange(id_, value, static_cast<int32_t>(code));
}

// The index selects the property: -1 the position, -12 the upper end of the range, -13 the page.
// Other indexes do nothing.
void FrmScrlBarType::SetInt(int32_t value, int32_t index) {
    switch (index) {
        case -1:
            window_->SetPos(ClampToRange(value, window_));
            break;
        case -12:
            // A negative maximum becomes 0, so the range never runs backwards.
            window_->SetRange(0, std::max(value, 0));
            break;
        case -13:
            // The page is set to 95 percent of the value: 200 gives a page of 190.
            window_->SetPage(ClampToInt32(value * 0.95));
            break;
        default:
            break;
    }
}
