#pragma once
// What the FX pages of every family share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class FxPgDef;
class ImageWriter;

// The highest temporary an operand of the page refers to, plus 1; 0 when none does.
uint32_t FxTemporariesUsed(const FxPgDef& page);
// The message for an FX block whose formula does not compile.
std::string FxFormulaError(const char* blockName, const char* detail, const char* formula);
// True when the page holds an if(c,a,b), whose three sources need a fourth operand slot.
bool FxPageHasIf(const FxPgDef& page);
// The message for an FX block with if(c,a,b) in a format of three operand slots; `wider` names the
// formats that have the fourth, null when the family has none.
std::string FxIfError(const char* blockName, int32_t version, const char* wider);
// A 5-byte operand slot: u8 kind, then the f32 constant, or the temporary number or the named block's
// index in `indexWidth` (1 or 2) bytes; the free bytes 0. A variable outside the page gives 5 zeros.
void PutFxOperand(ImageWriter& out, const FxPgDef& page, uint32_t variable, size_t indexWidth,
                  const std::function<uint16_t(const char*)>& blockIndex);
