/*
 * Turns a block's formula into a list of statements when the block is built, then runs that list
 * over the device's value array at each step. The constructor makes one variable object for each
 * variable of the compiled page and binds the statements' operands to them by index. Execute lends
 * the array to the named variables through values_, runs the statements in order and takes
 * variable 0 as the result. Without a compiled program the block goes on writing the value it has.
 */
#include "runtime/sim/SimFxBlock.h"

#include <cmath>
#include <cstdint>

#include "fx_compiler/FxCompiler.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DeviceDef.h"

float DevVar::GetValue() {
    if (index_ < 0) return 0.0f;
    const float v = (*values_)[index_];
    return IsSimNoValue(v) ? 0.0f : v;
}

// Goes through values_ at each call, so it works only while Execute has the array lent out.
void DevVar::Store(float v) {
    if (index_ >= 0) (*values_)[index_] = v;
}

namespace {

bool Nonzero(float v) {
    return v != 0.0f;  // NaN counts as nonzero
}

// Truncation toward zero into 32 bits; NaN and values out of range give -2^31.
int32_t TruncateToInt32(float v) {
    // Both comparisons are false for NaN, so the negated test catches it before the cast, which is
    // undefined for such values.
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void ExecuteBit(const FxStatement& s, float b, float c) {
    // In 64 bits: a NaN or infinite bit number truncates to -2^31, and one less must not overflow.
    const int64_t n = int64_t{TruncateToInt32(c)} - 1;
    // Bits are numbered from 1: with b = 5 and c = 3, n is 2 and 5 >> 2 is odd, so the result is
    // 1. A c of 0 or 17 gives 0.
    if (n < 0 || n > 15) {
        s.a->SetDouble(0.0);
        return;
    }
    const uint32_t word = static_cast<uint32_t>(TruncateToInt32(b));
    s.a->SetBool(((word >> n) & 1u) != 0);
}

}  // namespace

void executeFxStatement(const FxStatement& s, float dt) {
    // Both operands are read before a is written, so a statement may store into its own operand.
    // They are read for every opcode and must not be null, even where unused.
    const float b = s.b->GetValue();
    const float c = s.c->GetValue();
    const double bd = b;
    const double cd = c;
    switch (s.opcode) {
        case kFxCopy:
            return s.a->SetFloat(b);
        case kFxAdd:
            return s.a->SetFloat(b + c);
        case kFxSubtract:
            return s.a->SetFloat(b - c);
        case kFxMultiply:
            return s.a->SetFloat(b * c);
        case kFxDivide:
            return s.a->SetFloat(b / c);
        case kFxOr:
            return s.a->SetBool(Nonzero(b) || Nonzero(c));
        case kFxAnd:
            return s.a->SetBool(Nonzero(b) && Nonzero(c));
        case kFxGreater:
            return s.a->SetBool(b > c);
        case kFxLess:
            return s.a->SetBool(b < c);
        case kFxGreaterEqual:
            return s.a->SetBool(b >= c);
        case kFxLessEqual:
            return s.a->SetBool(b <= c);
        case kFxEqual:
            return s.a->SetBool(b == c);
        case kFxNotEqual:
            // Written as a negated equality, like the comparisons above it in treating NaN as
            // equal to nothing: the result is then 1.
            return s.a->SetBool(!(b == c));
        case kFxNegate:
            return s.a->SetFloat(-b);
        case kFxNot:
            return s.a->SetBool(b == 0.0f);
        case kFxTimeStep:
            return s.a->SetFloat(dt);
        case kFxSin:
            return s.a->SetDouble(std::sin(bd));
        case kFxCos:
            return s.a->SetDouble(std::cos(bd));
        case kFxSqrt:
            return s.a->SetDouble(std::sqrt(bd));
        case kFxMin:
            // A NaN on either side makes the comparison false, so c is taken here and in kFxMax.
            return s.a->SetFloat(b < c ? b : c);
        case kFxMax:
            return s.a->SetFloat(b > c ? b : c);
        case kFxMod:
            return s.a->SetDouble(std::fmod(bd, cd));
        case kFxExp:
            return s.a->SetDouble(std::exp(bd));
        case kFxLog:
            return s.a->SetDouble(std::log(bd));
        case kFxPow:
            return s.a->SetDouble(std::pow(bd, cd));
        case kFxBit:
            return ExecuteBit(s, b, c);
        case kFxIf:
            return s.a->SetFloat(Nonzero(b) ? c : s.d->GetValue());
        default:
            return;  // an opcode this block does not know does nothing
    }
}

FXSimBlkImpl::FXSimBlkImpl(const SimBlockSite& site) : SimBlkImpl(site.Index(), site.Def()) {
    auto* def = static_cast<FXFncBlkDef*>(site.Def());
    settable_ = def->IsSettable() ? 1 : 0;

    FxPgDef page;
    const char* error = nullptr;
    std::unique_ptr<FxCompilerImpl> compiler(static_cast<FxCompilerImpl*>(CreateFxCompiler(def->formula)));
    if (!compiler->Compile(&page, &error)) {
        // A block without a program writes its value; the user hears why once, when it is built.
        site.NoteLimit("FX block \"%s\" of device \"%s\" runs as %g until its formula is corrected: %s",
                       def->GetName(), site.Device()->GetName(), static_cast<double>(value_),
                       FxFormulaProblem(compiler->DetailText(), def->formula).c_str());
        return;
    }
    // Order matters: the instructions name their operands by position in this list.
    for (const auto& v : page.variables) {
        if (v->kind == FxPgVariable::kNamed)
            variables_.push_back(std::make_unique<DevVar>(site.BlockIndex(v->name), &values_));
        else
            variables_.push_back(
                std::make_unique<TempVar>(v->kind == FxPgVariable::kConstant ? v->value : 0.0f));
    }
    // Leaves compiled_ false; the fallback to variable 0 below needs at least one variable.
    if (variables_.empty()) return;
    const auto at = [this](uint32_t n) {
        return n < variables_.size() ? variables_[n].get() : variables_[0].get();
    };
    for (const auto& i : page.instructions)
        statements_.push_back(FxStatement{i->opcode, at(i->a), at(i->b), at(i->c), at(i->d)});
    // The first dt counts from here.
    stopwatch_.Restart();
    compiled_ = true;
}

bool FXSimBlkImpl::Execute(float* values) {
    if (hold_) return WriteValue(values);
    if (compiled_) {
        values_ = values;
        const float dt = static_cast<float>(stopwatch_.ElapsedSeconds(true));
        // Temporaries are not reset between steps, so one read before it is written still holds
        // the previous step's value.
        for (const auto& s : statements_) executeFxStatement(s, dt);
        value_ = variables_[0]->GetValue();
        values_ = nullptr;
    }
    // A NaN would differ from itself in the comparison below and report a change at every step.
    if (std::isnan(value_)) value_ = 0.0f;
    const bool changed = settable_ && !(values[index_] == value_);
    values[index_] = value_;
    return changed;
}
