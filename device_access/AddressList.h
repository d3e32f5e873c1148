#pragma once
// The device address list that users type: "1,3,5-12" or "5:7", order kept, duplicates and zeros
// dropped.

#include <cstdint>
#include <string>
#include <vector>

#include "transports/modbus/DeviceAddress.h"

// No range ever reaches past this: nothing above it is a device address.
inline constexpr int32_t kMaxListAddress = 255;

// Appends the addresses of `text` to `out` in the order first given. Fields are comma-separated; a
// field with a "-" or ":" between two numbers is a range a..b (nothing when a or b is 0 or a > b);
// any other field is one decimal number (0 and empty fields are ignored). Single numbers are not
// range-checked: the caller decides which addresses reach a line. A field that is neither ("1O",
// "12x5", "-5", "abc") or a range that ends above kMaxListAddress stops the parse: false, with
// `error` naming the field.
bool ParseAddressList(std::vector<int32_t>* out, const char* text, std::string* error = nullptr);

// The most characters of an address list that the main dialog and the settings file keep: a longer
// list is refused whole, never used cut.
inline constexpr size_t kMaxAddressListLength = 255;

// How ReadDeviceAddressList read a list: addresses, no device named (an empty list, or only blanks and
// commas), or refused for an item at fault.
enum class AddressListRead { kAddresses, kNoDevice, kRefused };
// ParseDeviceAddressList's reading, which tells a list that names no device (no error then) from one
// with an item at fault.
AddressListRead ReadDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error);

// The addresses of a device address list that a user typed, read as ParseAddressList reads them, when
// every item names devices that may be on a line (an address or an ascending range within 1 to 247) and
// there is at least one. Otherwise false, with `error` naming the first item at fault (an address 0, a
// range that runs backwards or past 247) or saying that the list names no device; `out` is then empty.
bool ParseDeviceAddressList(std::vector<int32_t>* out, const char* text, std::string* error);

// `addresses` as a list that ParseAddressList reads back in the same order: runs of three or more
// ascending neighbours as a range ("1-3,7,9,10").
std::string AddressListText(const std::vector<int32_t>& addresses);
