/*
 * A step copies the stored value into the block's slot, while the settable flag, fixed at
 * construction from the definition, gates reading the value by name, `SetValueIfSettable` and
 * reset, but not `SetValue`.
 */
#include "runtime/sim/SimBlock.h"

#include "project_model/FncBlkDef.h"
#include "tools/tools_src/TextBasics.h"

SimBlkImpl::SimBlkImpl(int32_t index, FncBlkDef* def, float initialValue)
    : MsgBase("SimBlkImpl"),
      index_(index),
      value_(initialValue),
      settable_((def->TypeFlags() & kBlkSettable) ? 1 : 0) {
    CopyText(name_, def->GetName());
}

bool SimBlkImpl::Execute(float* values) {
    return WriteValue(values);
}

bool SimBlkImpl::GetNameValue(const char** name, float* value) {
    if (!settable_) return false;
    *name = name_;
    *value = value_;
    return true;
}

bool SimBlkImpl::SetValueIfSettable(float v) {
    if (!settable_) return false;
    value_ = v;
    return true;
}

void SimBlkImpl::Reset() {
    // A block that is not settable keeps its value here.
    if (settable_) value_ = 0.0f;
}
