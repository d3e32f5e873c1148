/*
 * Connects the dialog's device search to a single finder owned by this code, copying each device
 * found into the dialog's own record type.
 */
#include "Trelvo/ControllerFinder.h"

#include <memory>

#include "comm_method_dlgs/CommDlgKirrelE.h"
#include "tools/tools_src/TextBasics.h"

namespace {

std::unique_ptr<Dev32Finder>& ProcessFinder() {
    static std::unique_ptr<Dev32Finder> finder;
    return finder;
}

// Results are appended to what `out` already holds, and the return value tells whether it is
// non-empty afterwards. Without a finder it returns false and leaves `error` untouched.
bool FindControllers(std::vector<FinderRecord>* out, std::string* error) {
    if (!ProcessFinder()) return false;
    for (const Dev32FoundDevice& device : ProcessFinder()->FindDevices(error)) {
        FinderRecord record;
        CopyText(record.address, device.address);
        record.number = device.number;
        record.typeWord = device.typeWord;
        out->push_back(record);
    }
    return !out->empty();
}

}  // namespace

void InstallControllerFinder(std::vector<Dev32FinderTarget> targets, int windowMs) {
    ProcessFinder() = std::make_unique<Dev32Finder>(std::move(targets), windowMs);
    SetDeviceFinder(FindControllers);
}

void RemoveControllerFinder() {
    // The callback goes before the finder it uses; installing runs the other way round.
    SetDeviceFinder(nullptr);
    ProcessFinder().reset();
}
