#pragma once
// The dialogs of the program upload: the device program choice, the program file choice and the
// page dialog.

#include <cstdint>

#include "forms/forms_src/ItemDef.h"

inline constexpr uint32_t kUploadsInfoDialogId = 573;
inline constexpr uint32_t kProjectFileDialogId = 619;
inline constexpr uint32_t kProgUploadDialogId = 109;

// Control ids of the three dialogs.
enum ProgramUploadIds : uint32_t {
    kIdUploadAddresses = 1004,
    kIdDeviceCombo = 1008,
    kIdLoadProgramFile = 1406,
    kIdProgramFileGroup = 1409,
    kIdUploadStart = 1112,
    kIdProgramFilePath = 1407,
    kIdPageStatus = 1033,
    kIdPageBar = 1439,
    kIdAbortUpload = 1025,
};

// Registers the three templates once; later calls do nothing.
void RegisterProgramUploadTemplates();

const ItemDef* const* ProgUploadItemDefs();
// The program file dialog: its path field reports every change.
const ItemDef* const* ProjectFileItemDefs();
