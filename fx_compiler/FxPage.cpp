/*
 * Packs a formula page into one flat byte image and tells how many operands an opcode takes.
 * Serialize builds the whole image in memory, and Write hands it to the stream in a single call,
 * judging success by the byte count that comes back.
 */
#include "fx_compiler/FxPage.h"

#include <cstring>

#include "tools/tools_src/ByteStream.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int FxOperandCount(uint32_t opcode) {
    if (opcode == kFxCopy) return 2;
    // One range test works because these codes are contiguous, 1 to 12.
    if (opcode >= kFxAdd && opcode <= kFxNotEqual) return 3;
    switch (opcode) {
        case kFxNegate:
        case kFxNot:
        case kFxTimeStep:
        case kFxSin:
        case kFxCos:
        case kFxSqrt:
        case kFxExp:
        case kFxLog:
            return 2;
        case kFxMin:
        case kFxMax:
        case kFxMod:
        case kFxPow:
        case kFxBit:
            return 3;
        case kFxIf:
            return 4;
        default:
            return 0;
    }
}

std::vector<uint8_t> FxPgDef::Serialize() const {
    std::vector<uint8_t> out;
    // 8 bytes for the two counts, 32 per variable (4 + 20 + 4 + 4) and 20 per instruction: one
    // variable and two instructions take 80.
    out.reserve(8 + variables.size() * 32 + instructions.size() * 20);
    PutU32(out, static_cast<uint32_t>(variables.size()));
    for (const auto& v : variables) {
        PutU32(out, v->kind);
        out.insert(out.end(), v->name, v->name + sizeof(v->name));
        PutU32(out, v->temp);
        uint32_t bits;
        // Copies the float's bit pattern; a conversion would turn 1.5 into 1.
        std::memcpy(&bits, &v->value, 4);
        PutU32(out, bits);
    }
    PutU32(out, static_cast<uint32_t>(instructions.size()));
    for (const auto& ins : instructions) {
        PutU32(out, ins->opcode);
        PutU32(out, ins->a);
        PutU32(out, ins->b);
        PutU32(out, ins->c);
        PutU32(out, ins->d);
    }
    return out;
}

bool FxPgDef::Write(bStream* out) const {
    std::vector<uint8_t> bytes = Serialize();
    return out && out->Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}
