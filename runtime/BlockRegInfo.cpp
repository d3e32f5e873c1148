/*
 * Turns a block definition into the register record of a scanned device; a null block gives the
 * defaults, and a register or format code out of range becomes 0.
 */
#include "runtime/BlockRegInfo.h"

#include <cstdio>

#include "project_model/FncBlkDef.h"
#include "tools/tools_src/TextBasics.h"

const float RegisterScaleTable[16] = {1,  10,  100,  1,     10,  100,  1000,  1,
                                      10, 100, 1000, 10000, 100, 1000, 10000, 1};

BlockRegInfo MakeBlockRegInfo(FncBlkDef* block) {
    BlockRegInfo info;
    if (block == nullptr) return info;
    FormatText(info.name, sizeof(info.name), "%.15s", block->GetName());
    int32_t reg = block->reg;
    info.reg = static_cast<int16_t>(reg < 0 || reg > 32767 ? 0 : reg);
    info.twoRegisters = block->regMode == 1 ? 1 : 0;
    // The index stays inside the 16-entry scale table: format 5 gives factor 100, while 16 falls
    // back to 0 and factor 1.
    int32_t format = block->valueFormat.formatIndex;
    info.scaleIndex = static_cast<uint8_t>(format >= 0 && format < 16 ? format : 0);
    info.nv = block->IsSettable() ? 1 : 0;
    // The model keeps no write-protect flag of its own; register writes reach every block.
    info.readOnly = 0;
    return info;
}
