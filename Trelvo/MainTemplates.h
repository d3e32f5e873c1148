#pragma once
// The dialog resources of the upload application and their item tables.

#include <cstdint>

#include "forms/forms_src/ItemDef.h"

inline constexpr uint32_t kScanningDialogId = 174;
inline constexpr uint32_t kProgressDialogId = 572;
inline constexpr uint32_t kClearNVDialogId = 574;
inline constexpr uint32_t kDevResetDialogId = 575;

// Registers the templates once; later calls do nothing.
void RegisterUploadTemplates();

const ItemDef* const* MainDialogItemDefs();
const ItemDef* const* ProgressDialogItemDefs();
