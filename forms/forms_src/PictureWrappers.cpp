// Static icons and bitmaps.

#include "forms/forms_src/Wrappers.h"

// A repeated id returns before the window is touched. Ids of zero or below go out as 0, while
// iconId_ keeps the id as given.
void FrmIconType::SetInt(int32_t iconId, int32_t) {
    if (iconId == iconId_) return;
    window_->SetImage(win::ImageKind::kIcon, iconId > 0 ? static_cast<uint32_t>(iconId) : 0, false);
    iconId_ = iconId;
}

void FrmBmpType::SetInt(int32_t bitmapId, int32_t) {
    window_->SetImage(win::ImageKind::kBitmap, bitmapId > 0 ? static_cast<uint32_t>(bitmapId) : 0, true);
}

void FrmBmpType::SetText(const char* path, int32_t) {
    window_->SetImageFromFile(path, true);
}
