#pragma once
// The device address list that users type: "1,3,5-12" or "5:7", order kept, duplicates and zeros
// dropped.

#include <cstdint>
#include <string>
#include <vector>

#include "device_access/DeviceAddress.h"

// No range ever reaches past this: nothing above it is a device address.
inline constexpr int32_t kMaxListAddress = 255;

// Appends the addresses of `text` to `out` in the order first given. Fields are comma-separated; a
// field with a "-" or ":" between two numbers is a range a..b (nothing when a or b is 0 or a > b);
// any other field is one decimal number (0 and empty fields are ignored). Single numbers are not
// range-checked: the caller decides which addresses reach a line. A field that is neither ("1O",
// "12x5", "-5", "abc") or a range that ends above kMaxListAddress stops the parse: false, with
// `error` naming the field.
bool ParseAddressList(std::vector<int32_t>* out, const char* text, std::string* error = nullptr);

// The addresses of `text` as ParseAddressList reads them, when there is at least one and each may reach a
// line; false, with `error` saying why, otherwise.
bool ParseDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error);
