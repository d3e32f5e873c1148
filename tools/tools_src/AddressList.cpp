/*
 * Turns text such as "3,5-7,6" into a list of addresses, here 3, 5, 6, 7, in order of first
 * appearance and without duplicates. ParseAddressList reads the fields and expands ranges;
 * ParseDeviceAddressList builds on it, adds the device limits and accepts only a list that is not
 * empty.
 */
#include "tools/tools_src/AddressList.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

namespace {

// The C runtime's decimal reading (leading blanks, an optional sign, digits up to the first other
// character), held inside 32 bits.
int32_t DecimalValue(const char* text) {
    // Reading 64 bits first lets a large number be clamped, not wrapped: 3000000000 becomes
    // 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

void AddOnce(std::vector<int32_t>* out, int32_t address) {
    if (std::find(out->begin(), out->end(), address) == out->end()) out->push_back(address);
}

}  // namespace

bool ParseAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    csvTokens fields(text, 1);
    for (int32_t f = 0; f < fields.Count(); ++f) {
        const char* field = fields.Token(f);
        sTokens parts(field, ":-", 0);
        if (parts.Count() < 2) {
            const int32_t address = DecimalValue(field);
            // Zero also stands for text that is no number, so such fields are skipped without an
            // error.
            if (address != 0) AddOnce(out, address);
            continue;
        }
        const int32_t first = DecimalValue(parts.Token(0));
        const int32_t last = DecimalValue(parts.Token(1));
        // A reversed range such as "7-5" is skipped too, and parsing goes on.
        if (first == 0 || last == 0 || first > last) continue;
        // Checked before expanding, so a huge upper end cannot fill memory. On this failure, out
        // keeps the addresses of earlier fields.
        if (last > kMaxListAddress) {
            if (error) {
                char text[320];
                FormatText(text, sizeof text, "The address range \"%s\" goes past %d", field,
                           kMaxListAddress);
                *error = text;
            }
            return false;
        }
        for (int32_t address = first; address <= last; ++address) AddOnce(out, address);
    }
    return true;
}

// Unlike in ParseAddressList, error must not be null: failures read or write it. On failure out is
// left empty.
bool ParseDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    out->clear();
    char reason[320];
    if (!ParseAddressList(out, text, error)) {
        FormatText(reason, sizeof reason, "%s: device addresses are %d to %d", error->c_str(),
                   kLowestDeviceAddress, kHighestDeviceAddress);
    } else if (out->empty()) {
        FormatText(reason, sizeof reason, "\"%s\" names no device address (for example: 1,3,5-12)", text);
    } else {
        // Single addresses have had no upper check so far; the first one outside the limits is
        // named in the error.
        const auto outside = std::find_if(out->begin(), out->end(), [](int32_t a) {
            return a < kLowestDeviceAddress || a > kHighestDeviceAddress;
        });
        if (outside == out->end()) return true;
        FormatText(reason, sizeof reason, "Device address %d is outside %d to %d", *outside,
                   kLowestDeviceAddress, kHighestDeviceAddress);
    }
    out->clear();
    *error = reason;
    return false;
}
