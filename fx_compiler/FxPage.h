#pragma once
// A compiled formula page: the variables and three-address instructions of one FX formula.

#include <cstdint>
#include <vector>

#include "tools/tools_src/RefHolder.h"

// One operand occurrence of the page.
struct FxPgVariable {
    enum Kind : uint32_t { kConstant = 0, kTemporary = 1, kNamed = 2 };
    uint32_t kind = kConstant;
    char name[20] = {};  // kind 2 only; at most 19 characters
    uint32_t temp = 0;   // kind 1 only: 0, 1, 2, ... in order of creation
    float value = 0.0f;  // kind 0 only
};

// opcode, destination a and sources b, c, d (indexes into the variable list; 0 when unused).
struct FxPgInstruction {
    uint32_t opcode = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
};

// Operation codes of the compiled page.
enum FxOpcode : uint32_t {
    kFxCopy = 0,
    kFxAdd = 1,
    kFxSubtract = 2,
    kFxMultiply = 3,
    kFxDivide = 4,
    kFxOr = 5,
    kFxAnd = 6,
    kFxGreater = 7,
    kFxLess = 8,
    kFxGreaterEqual = 9,
    kFxLessEqual = 10,
    kFxEqual = 11,
    kFxNotEqual = 12,
    kFxNegate = 13,
    kFxNot = 14,
    kFxTimeStep = 15,
    kFxSin = 16,
    kFxCos = 17,
    kFxSqrt = 18,
    kFxMin = 19,
    kFxMax = 20,
    kFxMod = 21,
    kFxExp = 22,
    kFxLog = 23,
    kFxPow = 24,
    kFxBit = 25,
    kFxIf = 26,
};

// Number of operands an image encoder counts for an opcode, destination included (0 for unknown codes).
int FxOperandCount(uint32_t opcode);

class bStream;

class FxPgDef {
public:
    std::vector<RefHolder<FxPgVariable>> variables;
    std::vector<RefHolder<FxPgInstruction>> instructions;
    uint32_t tempCounter = 0;

    // The serialised page, little-endian: u32 variable count, per variable u32 kind, 20 name bytes,
    // u32 temp, f32 value; u32 instruction count, per instruction five u32.
    std::vector<uint8_t> Serialize() const;
    // Writes the serialised page to `out`; false when the stream took fewer bytes.
    virtual bool Write(bStream* out) const;
};
