// Settings texts and the address lists typed by users: arbitrary text through the name=value
// loader and every getter, the comma-field splitter and the address list parser.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_access/AddressList.h"
#include "fuzz/FuzzReach.h"
#include "tools/tools_src/LogNameMgr.h"
#include "tools/tools_src/TokenLists.h"

// Runs each input, as one text, through three independent readers in turn: the settings store, the
// two token splitters and the address list parser. They get the text through c_str(), so a zero
// byte in the input ends it there. The process traps when the parser returns more addresses than
// its bound allows or when its result and its error text disagree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::unique_ptr<LogNameMgr> store(CreateLogNameMgr(text.c_str()));
    for (const char* name : {"a", "ApplicationName", "list"}) {
        int32_t i = 0;
        float f = 0;
        uint8_t b = 0;
        char small[8];
        store->GetInt(name, &i, 0);
        store->GetFloat(name, &f, 1);
        store->GetBool(name, &b, 0);
        store->GetText(name, small, sizeof small, 0);
        char* fields[4] = {};
        if (store->GetList(name, fields, 4, 0)) {
            for (char* field : fields) delete[] field;
        }
    }

    csvTokens fields(text.c_str(), 1);
    sTokens words(text.c_str(), nullptr, 1);
    // Both loops also ask for one index before the first token and one past the last.
    for (int32_t i = -1; i <= fields.Count(); ++i) (void)fields.Token(i);
    for (int32_t i = -1; i <= words.Count(); ++i) (void)words.Token(i);

    std::vector<int32_t> addresses;
    std::string error;
    const bool ok = ParseAddressList(&addresses, text.c_str(), &error);
    if (!addresses.empty() || fields.Count() > 1) fuzzing::Reached();
    if (addresses.size() > text.size() * (kMaxListAddress + 1) + 1) __builtin_trap();
    // Success must go with an empty error text, failure with a filled one.
    if (ok != error.empty()) __builtin_trap();
    return 0;
}
