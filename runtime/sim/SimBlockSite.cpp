#include "runtime/sim/SimBlockSite.h"

#include <cfloat>
#include <cstdarg>

#include "project_model/DeviceDef.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/StatusText.h"

SimBlockSite::SimBlockSite(DeviceDef* device, int32_t index, FncBlkDef* def, int32_t slotCount,
                           StatusText* note)
    : device_(device), index_(index), def_(def), slotCount_(slotCount), note_(note) {}

int32_t SimBlockSite::BlockIndex(const char* name) const {
    if (!name || !*name) return -1;
    const int32_t found = device_->IndexOfBlockByName(name);
    // A block past the built ones has no slot in the value array: the input reads nothing.
    return found < slotCount_ ? found : -1;
}

SimBlkInput SimBlockSite::Input(const BlockInputRef& ref) const {
    SimBlkInput in;
    if (!ref.connected) {
        if (!(ref.value > kNoInputValue)) return in;  // not set (a NaN constant included)
        in.kind = SimBlkInput::kConstant;
        // A constant beyond the float range (only a damaged file holds one) reads as the largest float.
        in.constant = ref.value < FLT_MAX ? static_cast<float>(ref.value) : FLT_MAX;
        return in;
    }
    in.index = BlockIndex(ref.source);
    in.kind = in.index >= 0 ? SimBlkInput::kReference : SimBlkInput::kDangling;
    return in;
}

void SimBlockSite::NoteLimit(const char* format, ...) const {
    if (!note_) return;
    va_list args;
    va_start(args, format);
    note_->SetV(kRTDone, format, args);
    va_end(args);
}
