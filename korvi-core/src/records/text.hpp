// Text helpers shared by the record readers and writers: UTF-8 and Unicode white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvi::record_text {

// Whether bytes are valid UTF-8 throughout.
bool valid_utf8(std::string_view bytes);
// bytes with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point at bytes[i], advancing i; invalid bytes decode as U+FFFD, one each.
std::uint32_t next_code_point(std::string_view bytes, std::size_t& i);
void append_utf8(std::string& out, std::uint32_t cp);

bool is_unicode_space(std::uint32_t cp);
// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view s);

bool ends_with(std::string_view s, std::string_view suffix);
bool starts_with(std::string_view s, std::string_view prefix);

// A decimal floating-point number the way people write it: optional sign ("+" too), digits with
// an optional fraction and exponent, or inf/infinity/nan in any case. Whole text or nothing.
bool parse_double(std::string_view s, double& out);
// An unsigned 32-bit decimal with one optional leading "+"; digits only, no overflow.
bool parse_u32(std::string_view s, std::uint32_t& out);

}  // namespace korvi::record_text
