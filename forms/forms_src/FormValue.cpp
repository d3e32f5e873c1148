/*
 * Converts what items report into text, wide text, integers and doubles. Number values format
 * their text once, on construction; a text value parses on each request and builds its wide copy
 * on first use. Blank text and "auto" read as the absent markers for integers, while the double
 * marker stands for an empty string alone.
 */
#include "forms/forms_src/FormValue.h"

#include <strings.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "forms/forms_src/ChainedBitSet.h"
#include "tools/tools_src/TextBasics.h"

namespace {

template <size_t N>
void Widen(const char* text, wchar_t (&out)[N]) {
    size_t i = 0;
    // The unsigned cast keeps bytes above 127 from turning negative; text longer than N - 1
    // characters is cut.
    for (; text[i] && i + 1 < N; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

}  // namespace

int32_t ClampToInt32(double value) {
    if (std::isnan(value)) return 0;
    // Casting an out-of-range double is undefined, so the limits are tested first: 3e9 gives
    // 2147483647.
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

int64_t ClampToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    // A double cannot hold the int64 maximum; the nearest is 2^63, already out of range, hence >=.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

NumValue::NumValue(int32_t n) : value_(n) {
    std::snprintf(text_, sizeof text_, "%d", n);
    Widen(text_, wtext_);
}

TextValue::TextValue(const char* text) : text_(text ? text : "") {
    if (text_.size() > kMaxChars) text_.resize(kMaxChars);
}

const wchar_t* TextValue::GetWText() {
    // The text never changes after construction, so a wide copy once built stays valid.
    if (wtext_.empty() && !text_.empty()) {
        wtext_.reserve(text_.size());
        for (unsigned char ch : text_) wtext_.push_back(static_cast<wchar_t>(ch));  // 8-bit text, one to one
    }
    return wtext_.c_str();
}

bool TextValue::IsAbsent() const {
    return IsBlankText(text_.c_str()) || strcasecmp(text_.c_str(), "auto") == 0;
}

double TextValue::GetDouble() {
    if (text_.empty()) return kEmptyTextDouble;
    return std::atof(text_.c_str());
}

int32_t TextValue::GetInt() {
    if (IsAbsent()) return kNoIntValue;
    errno = 0;
    // Parsed in 64 bits so that overflow shows before narrowing: "5000000000" gives 2147483647.
    long long n = std::strtoll(text_.c_str(), nullptr, 10);
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(n);
}

int64_t TextValue::GetInt64() {
    if (IsAbsent()) return kNoInt64Value;
    return std::strtoll(text_.c_str(), nullptr, 10);  // saturates at the 64-bit limits
}

// Defined here because the header only forward-declares ChainedBitSet; the bits are held by
// reference and must outlive this value.
uint32_t SelectListValue::Capacity() const {
    return bits_.Capacity();
}
bool SelectListValue::IsSelected(int32_t index) const {
    return bits_.Test(index);
}

Int64Value::Int64Value(int64_t value) : value_(value) {
    std::snprintf(text_, sizeof text_, "%lld", static_cast<long long>(value));
    Widen(text_, wtext_);
}
