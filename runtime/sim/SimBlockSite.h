#pragma once
// What a simulated block reads of its device definition when it is built: its own definition, the
// slots its inputs name, and where to leave a note about a limit it met. Inputs are resolved once,
// here, so that no step looks a name up or reaches past the device's value array.

#include <cstdint>

#include "runtime/sim/SimBlock.h"

class DeviceDef;
class FncBlkDef;
struct BlockInputRef;
struct StatusText;

// One input of a block as its definition wires it: a constant, nothing, or another block's slot.
struct SimBlkInput {
    enum Kind : uint32_t { kConstant = 0, kNotSet = 1, kReference = 2, kDangling = 3 };

    float constant = 0.0f;
    int32_t index = -1;
    uint32_t kind = kNotSet;

    // The input's value; false (out untouched) when it has none.
    bool Read(const float* values, float* out) const {
        if (kind == kConstant) {
            *out = constant;
            return true;
        }
        if (kind == kReference) {
            *out = values[index];
            return true;
        }
        return false;
    }
    bool HasValue() const { return kind == kConstant || kind == kReference; }
};

class SimBlockSite {
public:
    // `slotCount`: the blocks the device builds (its value array's size).
    SimBlockSite(DeviceDef* device, int32_t index, FncBlkDef* def, int32_t slotCount, StatusText* note);

    DeviceDef* Device() const { return device_; }
    int32_t Index() const { return index_; }
    FncBlkDef* Def() const { return def_; }
    int32_t SlotCount() const { return slotCount_; }

    // The slot of the block of that name, -1 when no built block has it.
    int32_t BlockIndex(const char* name) const;
    SimBlkInput Input(const BlockInputRef& ref) const;
    // Leaves a note that the block was built with a limit applied (the block is still built).
    void NoteLimit(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    DeviceDef* device_;
    int32_t index_;
    FncBlkDef* def_;
    int32_t slotCount_;
    StatusText* note_;
};
