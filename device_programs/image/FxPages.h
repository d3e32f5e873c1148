#pragma once
// What the FX pages of every family share.

#include <cstdint>
#include <string>

class FxPgDef;

// The highest temporary an operand of the page refers to, plus 1; 0 when none does.
uint32_t FxTemporariesUsed(const FxPgDef& page);
// The message for an FX block whose formula does not compile.
std::string FxFormulaError(const char* blockName, const char* detail, const char* formula);
