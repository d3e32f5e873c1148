// Push buttons, check boxes and radio buttons.

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

namespace {

// A style without the icon bit counts as a bitmap, also for a button that has only text.
win::ImageKind ImageKindOf(uint32_t style) {
    return (style & win::BS_ICON) ? win::ImageKind::kIcon : win::ImageKind::kBitmap;
}

// Bitmaps on buttons show pure green as the button face.
bool ReplacesGreen(uint32_t style) {
    return (style & win::BS_BITMAP) != 0;
}

}  // namespace

FrmPushBtnType::FrmPushBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), imageType_(ImageKindOf(window->Style())) {
    // The picture is optional. Without one image_ stays 0, and Enable then changes only the
    // window.
    if (const auto* images = DefOfKind<ButtonImageItemDef>(def, kButtonImageDef)) {
        image_ = images->imageId;
        disabledImage_ = images->secondImageId;
        if (image_) window_->SetImage(imageType_, image_, ReplacesGreen(window->Style()));
    }
}

void FrmPushBtnType::OnCommand(uint32_t code, int32_t) {
    if (code == win::BN_CLICKED) OwnerForm()->Action(id_);
}

void FrmPushBtnType::Enable(bool enable, int32_t) {
    window_->Enable(enable);
    if (!image_) return;
    if (enable) {
        // Brings the normal picture back after the disabled one. A button without a disabled
        // picture keeps the normal one while it is disabled.
        window_->SetImage(imageType_, image_, ReplacesGreen(window_->Style()));
    } else if (disabledImage_) {
        window_->SetImage(imageType_, disabledImage_, ReplacesGreen(window_->Style()));
    }
}

void FrmPushBtnType::SetInt(int32_t resourceId, int32_t) {
    // Zero or a negative id takes the picture away, and Enable then leaves the picture alone until
    // a new id is set. The disabled picture stays the one from the definition.
    image_ = resourceId > 0 ? static_cast<uint32_t>(resourceId) : 0;
    window_->SetImage(imageType_, image_, ReplacesGreen(window_->Style()));
}

FrmCheckBtnType::FrmCheckBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), style_(window->Style()) {
    const auto* images = DefOfKind<ButtonImageItemDef>(def, kButtonImageDef);
    // Pictures need both an image definition and an icon or bitmap style; with only one of them
    // the box is drawn without state pictures.
    if (images && (style_ & (win::BS_ICON | win::BS_BITMAP))) {
        hasImages_ = true;
        imageType_ = ImageKindOf(style_);
        uncheckedImage_ = images->imageId;
        // With no second image the same picture serves both states.
        checkedImage_ = images->secondImageId ? images->secondImageId : images->imageId;
    }
    // The window's state is read once here and from then on checked_ leads. Any state but 0 counts
    // as checked, and writing it back leaves the window with one of two values.
    checked_ = window_->GetCheck() != 0;
    window_->SetCheck(checked_ ? win::BST_CHECKED : win::BST_UNCHECKED);
    ShowStateImage();
}

void FrmCheckBtnType::ShowStateImage() {
    if (hasImages_)
        window_->SetImage(imageType_, checked_ ? checkedImage_ : uncheckedImage_, ReplacesGreen(style_));
}

void FrmCheckBtnType::OnCommand(uint32_t code, int32_t) {
    // The disabled_ test is needed for bitmap boxes, whose window stays enabled and still reports
    // clicks.
    if (code != win::BN_CLICKED || disabled_) return;
    checked_ = !checked_;
    window_->SetCheck(checked_ ? win::BST_CHECKED : win::BST_UNCHECKED);
    ShowStateImage();
    // The form is told last, when flag, window and picture already show the new state. SetInt
    // makes the same changes without this call, so a value set by the application is not reported
    // as a selection.
    OwnerForm()->ItemSelect(id_, -1, checked_ ? 1 : 0);
}

void FrmCheckBtnType::Enable(bool enable, int32_t) {
    disabled_ = !enable;
    // A bitmap box stays enabled so its picture keeps its colours; only its clicks are ignored.
    if (!(style_ & win::BS_BITMAP)) window_->Enable(enable);
}

void FrmCheckBtnType::SetInt(int32_t value, int32_t) {
    checked_ = value != 0;
    window_->SetCheck(checked_ ? win::BST_CHECKED : win::BST_UNCHECKED);
    ShowStateImage();
}

FrmRadioBtnType::FrmRadioBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), firstId_(id), lastId_(id) {
    uint32_t style = window->Style();
    if (const auto* range = DefOfKind<RadioRangeItemDef>(def, kRadioRangeDef)) {
        // Without a range definition the range is this button's own id, and checking it clears no
        // other button.
        firstId_ = range->firstId;
        lastId_ = range->lastId;
    }
    const auto* images = DefOfKind<ButtonImageItemDef>(def, kButtonImageDef);
    if (images && (style & (win::BS_ICON | win::BS_BITMAP))) {
        hasImages_ = true;
        imageType_ = ImageKindOf(style);
        uncheckedImage_ = images->imageId;
        checkedImage_ = images->secondImageId ? images->secondImageId : images->imageId;
        // The first picture follows the check state that the window already has.
        ShowStateImage(window_->GetCheck() != 0);
    }
}

void FrmRadioBtnType::ShowStateImage(bool checked) {
    if (hasImages_)
        window_->SetImage(imageType_, checked ? checkedImage_ : uncheckedImage_,
                          ReplacesGreen(window_->Style()));
}

void FrmRadioBtnType::OnCommand(uint32_t code, int32_t) {
    if (code != win::BN_CLICKED) return;
    // Unlike the check box, this button keeps no flag of its own: the state is read from the
    // window and passed on, not toggled here.
    int32_t state = window_->GetCheck();
    ShowStateImage(state != 0);
    OwnerForm()->ItemSelect(id_, -1, state);
}

void FrmRadioBtnType::SetInt(int32_t value, int32_t) {
    if (value != 0) {
        // Check this button and clear every other button of the dialog whose id is in the range.
        for (FrmItemType* item : form_->Items()) {
            // Only the low 16 bits of an id are compared, and both ends of the range belong to it:
            // with a range of 1001 to 1003, id 0x203EA counts as 0x03EA, which is 1002, and is
            // cleared.
            uint32_t other = item->Id() & 0xFFFF;
            if (other < firstId_ || other > lastId_ || item == this) continue;
            item->Window()->SetCheck(win::BST_UNCHECKED);
        }
        window_->SetCheck(win::BST_CHECKED);
    } else {
        // Clearing touches this button alone, so a group can be left with none checked.
        window_->SetCheck(win::BST_UNCHECKED);
    }
    ShowStateImage(value != 0);
}
