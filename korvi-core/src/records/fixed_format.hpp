// Fixed-decimal number text, byte for byte what "{:.6f}" / "{:.4f}" give, and fast.
#pragma once

#include <cstddef>

namespace korvi {

// Largest text written for one number by write_fixed when it takes its fast path.
inline constexpr std::size_t kFixedFastMax = 32;

// Writes v with `decimals` (4 or 6) fixed decimals at out (room for kFixedFastMax bytes) and
// returns the length, or 0 when v is outside the fast range (then format it with fmt).
std::size_t write_fixed_fast(char* out, double v, int decimals);

}  // namespace korvi
