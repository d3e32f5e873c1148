#pragma once
// A count of inputs that the product's parser or receive path took in. A target bumps it where the
// product shows that it consumed the bytes (a reply read, a record accepted, a frame delivered), so a
// corpus replay can tell a target that feeds its parser from one that stops before it.

#include <cstdint>

namespace fuzzing {

void Reached();
uint64_t ReachCount();

}  // namespace fuzzing
