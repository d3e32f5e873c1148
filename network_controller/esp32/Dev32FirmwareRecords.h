#pragma once
// The co-processor firmware page a network controller takes during a firmware update.

#include <cstdint>
#include <vector>

namespace dev32rec {

inline constexpr uint32_t kPICPage = 12673;
inline constexpr uint32_t kPICPageVersion = 100;

// Record 12673 v100: u32 page number, then the page bytes as a blob (i32 count, the bytes).
std::vector<uint8_t> EncodePICPage(uint32_t page, const uint8_t* data, uint32_t length);

}  // namespace dev32rec
