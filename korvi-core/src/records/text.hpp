// Numbers as the record readers read them from text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvi::record_text {

// A decimal floating-point number the way people write it: optional sign ("+" too), digits with
// an optional fraction and exponent, or inf/infinity/nan in any case. Whole text or nothing.
bool parse_double(std::string_view s, double& out);
// An unsigned 32-bit decimal with one optional leading "+"; digits only, no overflow.
bool parse_u32(std::string_view s, std::uint32_t& out);

}  // namespace korvi::record_text
