// The settings file reader over arbitrary bytes: every field is bounded by the record it sits in.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Trelvo/UploadSettingsFile.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/ScratchFolder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A protected password in the input opens the user's key: keep that key out of the real home.
    fuzzing::UseScratchFolderFor("XDG_CONFIG_HOME", "fuzz-upload-settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UploadSettings settings;
    const SettingsReadResult read = ParseUploadSettings(data, size, &settings);
    if (read != SettingsReadResult::kUnreadable) fuzzing::Reached();
    // Every text the reader filled stays terminated inside its field.
    if (std::memchr(settings.addressList, 0, sizeof settings.addressList) == nullptr) __builtin_trap();
    if (std::strlen(settings.commDef->GetPortDef()->GetSerial()->GetPortName()) > 31) __builtin_trap();
    if (std::memchr(settings.kirrelPassword, 0, sizeof settings.kirrelPassword) == nullptr) __builtin_trap();
    return 0;
}
