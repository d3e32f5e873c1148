// Compiles arbitrary text as a formula and lists its input names.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzReach.h"
#include "fx_compiler/FxCompiler.h"
#include "fx_compiler/FxParser.h"

// Compiles the input as a formula, serializes the page whether or not that succeeded, then splits
// the same text into tokens.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FxCompilerImpl compiler(text.c_str());
    FxPgDef page;
    const char* error = nullptr;
    if (compiler.Compile(&page, &error)) fuzzing::Reached();
    (void)page.Serialize();
    FxParserImpl parser(text.c_str());
    // At most size + 2 tokens are taken, so the loop ends even if kFxpEnd never comes.
    for (size_t i = 0; i <= size + 1; ++i) {
        parser.NextToken();
        if (parser.TokenKind() == kFxpEnd) break;
    }
    return 0;
}
