#include "device_access/AddressList.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

namespace {

// The decimal number at `text` (digits, up to the first other character), held inside 32 bits.
int32_t DecimalValue(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

void AddOnce(std::vector<int32_t>* out, int32_t address) {
    if (std::find(out->begin(), out->end(), address) == out->end()) out->push_back(address);
}

// Skips blanks and tabs.
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Moves past the decimal digits at `*p`; false when there are none.
bool SkipDigits(const char** p) {
    const char* start = *p;
    while (**p >= '0' && **p <= '9') ++*p;
    return *p != start;
}

// True when `field` is one number or a range of two ("5", "5-12", "5:12"), blanks around them allowed;
// `first` and `last` receive the numbers (equal for one number). A letter where a digit should be
// ("1O", "12x5") would otherwise read as another device's address.
bool ReadField(const char* field, int32_t* first, int32_t* last) {
    const char* p = SkipBlanks(field);
    const char* start = p;
    if (!SkipDigits(&p)) return false;
    *first = *last = DecimalValue(start);
    p = SkipBlanks(p);
    if (*p == '-' || *p == ':') {
        p = SkipBlanks(p + 1);
        const char* second = p;
        if (!SkipDigits(&p)) return false;
        *last = DecimalValue(second);
        p = SkipBlanks(p);
    }
    return *p == 0;
}

}  // namespace

bool ParseAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    csvTokens fields(text, 1);
    for (int32_t f = 0; f < fields.Count(); ++f) {
        const char* field = fields.Token(f);
        if (*SkipBlanks(field) == 0) continue;
        int32_t first = 0, last = 0;
        if (!ReadField(field, &first, &last)) {
            if (error) {
                char text[320];
                FormatText(text, sizeof text,
                           "The item \"%s\" is neither an address nor a range of addresses", field);
                *error = text;
            }
            return false;
        }
        if (first == last) {
            if (first != 0) AddOnce(out, first);
            continue;
        }
        if (first == 0 || last == 0 || first > last) continue;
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

bool ParseDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    out->clear();
    char reason[320];
    if (!ParseAddressList(out, text, error)) {
        FormatText(reason, sizeof reason, "%s: device addresses are %d to %d", error->c_str(),
                   kLowestDeviceAddress, kHighestDeviceAddress);
    } else if (out->empty()) {
        FormatText(reason, sizeof reason, "\"%s\" names no device address (for example: 1,3,5-12)", text);
    } else {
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
