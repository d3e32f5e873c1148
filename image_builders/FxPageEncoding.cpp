/*
 * Compiles a formula into a page and appends it to the image as two counts followed by the
 * instructions. AppendFxPage picks a layout from the device family and version, then writes each
 * instruction as an opcode and five-byte operand slots, with PutFxOperand resolving a slot to a
 * constant, a temporary or a block index. Problems go to the builder's Fail with texts composed
 * here, and the number of temporaries needed is left in fxTemps for the builder to use.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "fx_compiler/FxCompiler.h"
#include "image_builders/BlockData.h"
#include "image_builders/CompactImageBuilder.h"
#include "image_builders/FxPages.h"

namespace {

// The layout of a page's instructions in one image format.
enum class SlotLayout {
    kThreeSources,  // opcode and the slots of a, b, c (16 bytes)
    kFourSources,   // opcode and the slots of a, b, c, d (21 bytes)
    kCounted,       // opcode, operand count, a and b, then c and d as the count asks
};

// PIC18 versions 25 to 27 get four slots and 28 onwards the counted form; everything else stays at
// three.
SlotLayout LayoutOf(const CompactImageBuilder& b) {
    if (!b.IsPic18() || b.version <= 24) return SlotLayout::kThreeSources;
    return b.version <= 27 ? SlotLayout::kFourSources : SlotLayout::kCounted;
}

void PutSlot(CompactImageBuilder& b, const FxPgDef& page, uint32_t variable) {
    PutFxOperand(b.out, page, variable, 1, [&](const char* name) { return b.BlockIndexByName(name); });
}

}  // namespace

void PutFxOperand(ImageWriter& out, const FxPgDef& page, uint32_t variable, size_t indexWidth,
                  const std::function<uint16_t(const char*)>& blockIndex) {
    // An operand without a variable still takes five zero bytes, which keeps the slots after it at
    // their expected places.
    if (variable >= page.variables.size()) {
        out.PutZeros(5);
        return;
    }
    const FxPgVariable& v = *page.variables[variable];
    out.Put8(v.kind);
    if (v.kind == FxPgVariable::kConstant) {
        out.PutF32(v.value);
        return;
    }
    const uint32_t index = v.kind == FxPgVariable::kTemporary ? v.temp : blockIndex(v.name);
    if (indexWidth == 1)
        out.Put8(index);
    else
        out.Put16(index);
    // Pads the index to the four bytes a constant takes: three zeros after a one-byte index, two
    // after a two-byte one.
    out.PutZeros(4 - indexWidth);
}

// The highest temporary an operand refers to, plus 1; 0 when none does.
uint32_t FxTemporariesUsed(const FxPgDef& page) {
    // The result covers gaps in the numbering: a page whose operands use temporaries 0 and 4 gives
    // 5.
    uint32_t used = 0;
    for (const auto& ins : page.instructions) {
        for (uint32_t v : {ins->a, ins->b, ins->c, ins->d}) {
            if (v < page.variables.size() && page.variables[v]->kind == FxPgVariable::kTemporary)
                used = std::max(used, page.variables[v]->temp + 1);
        }
    }
    return used;
}

bool FxPageHasIf(const FxPgDef& page) {
    return std::any_of(page.instructions.begin(), page.instructions.end(),
                       [](const auto& ins) { return ins->opcode == kFxIf; });
}

std::string FxIfError(const char* blockName, int32_t version, const char* wider) {
    const std::string start =
        std::string("FX block \"") + blockName + "\": if(c,a,b) needs three arguments, and ";
    // Without if: the comparisons give 1 or 0, so the sum picks a when c is not 0, else b.
    const char* rewrite = "rewrite the formula without if, for example if(c,a,b) as (c<>0)*a + (c=0)*b";
    // A null wider means that no version of the family would help, so the text offers the rewrite
    // alone.
    if (!wider) return start + "no format of this device family has room for more than two; " + rewrite;
    return start + "format " + std::to_string(version) + " of this device family has room for two; build " +
           "for a format version that has it (" + wider + ") or " + rewrite;
}

std::string FxFormulaError(const char* blockName, const char* detail, const char* formula) {
    return std::string("FX block \"") + blockName + "\": " + FxFormulaProblem(detail, formula) +
           "; correct the formula in the project and build again";
}

void AppendFxPage(CompactImageBuilder& b, const char* formula, const char* blockName, bool formulaOfBlock) {
    FxPgDef page;
    std::unique_ptr<FxCompilerImpl> compiler(static_cast<FxCompilerImpl*>(CreateFxCompiler(formula)));
    const char* errorText = nullptr;
    const bool compiled = compiler->Compile(&page, &errorText);
    const SlotLayout layout = LayoutOf(b);
    // For a formula that is not the block's own, neither error below is raised and the page is
    // written as it stands.
    if (formulaOfBlock) {
        // A page that fails to compile would run as a dead formula in the device: no image is made.
        if (!compiled) b.Fail(FxFormulaError(blockName, compiler->DetailText(), formula));
        if (compiled && layout == SlotLayout::kThreeSources && FxPageHasIf(page))
            b.Fail(FxIfError(blockName, b.version, b.IsPic18() ? "PIC18 25 or later" : nullptr));
    }

    const size_t count = page.instructions.size();
    const uint32_t temporaries = FxTemporariesUsed(page);
    // The limits are checked against the true counts. The bytes below stop at 255 and the loop
    // stops there too, so the count byte matches the instructions that follow.
    b.CheckLimit(kUsageProgram, static_cast<int64_t>(count), 255);
    b.CheckLimit(kUsageData, temporaries, 255);
    b.out.Put8(static_cast<uint32_t>(std::min<size_t>(count, 255)));
    b.out.Put8(std::min<uint32_t>(temporaries, 255));
    if (b.IsPic18() && b.version >= 19) b.PutDataOffset(2);
    for (size_t i = 0; i < std::min<size_t>(count, 255); ++i) {
        const FxPgInstruction& ins = *page.instructions[i];
        b.out.Put8(ins.opcode);
        if (layout == SlotLayout::kCounted) {
            // Slots a and b are written even when the count is below 2, so a counted instruction
            // takes 12, 17 or 22 bytes.
            const int operands = FxOperandCount(ins.opcode);
            b.out.Put8(static_cast<uint32_t>(operands));
            PutSlot(b, page, ins.a);
            PutSlot(b, page, ins.b);
            if (operands > 2) PutSlot(b, page, ins.c);
            if (operands > 3) PutSlot(b, page, ins.d);
        } else {
            PutSlot(b, page, ins.a);
            PutSlot(b, page, ins.b);
            PutSlot(b, page, ins.c);
            if (layout == SlotLayout::kFourSources) PutSlot(b, page, ins.d);
        }
    }
    // The largest need of a page is kept rather than the sum: pages with 2 and 5 temporaries leave
    // 5.
    b.fxTemps = std::max(b.fxTemps, static_cast<int32_t>(page.tempCounter));
}
