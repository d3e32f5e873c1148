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

// A message that names one item of the list (and a limit).
std::string ItemText(const char* format, const char* item, int32_t limit = 0) {
    char text[320];
    FormatText(text, sizeof text, format, item, limit);
    return text;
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

// Calls `take`(field, first, last) for each field that is one number or a range (empty fields are
// skipped), until it returns false. A field that is neither stops the walk: false, with `error` naming it.
template <typename Take>
bool ForEachField(const char* text, std::string* error, Take take) {
    csvTokens fields(text, 1);
    for (int32_t f = 0; f < fields.Count(); ++f) {
        const char* field = fields.Token(f);
        if (*SkipBlanks(field) == 0) continue;
        int32_t first = 0, last = 0;
        if (!ReadField(field, &first, &last)) {
            if (error)
                *error = ItemText("The item \"%s\" is neither an address nor a range of addresses", field);
            return false;
        }
        if (!take(field, first, last)) return false;
    }
    return true;
}

void AddRange(std::vector<int32_t>* out, int32_t first, int32_t last) {
    for (int32_t address = first; address <= last; ++address) AddOnce(out, address);
}

}  // namespace

bool ParseAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    return ForEachField(text, error, [&](const char* field, int32_t first, int32_t last) {
        if (first == last) {
            if (first != 0) AddOnce(out, first);
            return true;
        }
        if (first == 0 || last == 0 || first > last) return true;
        if (last > kMaxListAddress) {
            if (error) *error = ItemText("The address range \"%s\" goes past %d", field, kMaxListAddress);
            return false;
        }
        AddRange(out, first, last);
        return true;
    });
}

AddressListRead ReadDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    out->clear();
    std::string reason;
    ForEachField(text, &reason, [&](const char* field, int32_t first, int32_t last) {
        // An item that names no device is a slip of the hand, not a wish to scan nothing.
        if (first < kLowestDeviceAddress)
            reason = ItemText(first == last
                                  ? "The item \"%s\" is no device address: device addresses start at %d"
                                  : "The address range \"%s\" starts below %d, the lowest device address",
                              field, kLowestDeviceAddress);
        else if (first > last)
            reason = ItemText("The address range \"%s\" runs backwards: give its lower address first", field);
        else if (last > kHighestDeviceAddress)
            reason =
                ItemText(first == last ? "The address \"%s\" is above %d, the highest device address"
                                       : "The address range \"%s\" goes past %d, the highest device address",
                         field, kHighestDeviceAddress);
        else
            AddRange(out, first, last);
        return reason.empty();
    });
    if (!reason.empty()) {
        out->clear();
        if (error) *error = reason;
        return AddressListRead::kRefused;
    }
    return out->empty() ? AddressListRead::kNoDevice : AddressListRead::kAddresses;
}

bool ParseDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error) {
    switch (ReadDeviceAddressList(out, text, error)) {
        case AddressListRead::kAddresses:
            return true;
        case AddressListRead::kNoDevice:
            if (error)
                *error = ItemText("\"%s\" names no device address (for example: 1,3,5-12)", text ? text : "");
            return false;
        case AddressListRead::kRefused:
            break;
    }
    return false;
}

std::string AddressListText(const std::vector<int32_t>& addresses) {
    std::string text;
    for (size_t i = 0; i < addresses.size();) {
        size_t last = i;
        while (last + 1 < addresses.size() && addresses[last + 1] == addresses[last] + 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(addresses[i]);
        // Two neighbours read better apart than as a range.
        if (last > i + 1) {
            text += '-' + std::to_string(addresses[last]);
        } else if (last == i + 1) {
            text += ',' + std::to_string(addresses[last]);
        }
        i = last + 1;
    }
    return text;
}
