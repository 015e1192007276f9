// UTF-8 checks and Unicode white-space trimming for text that comes from a reader.
#pragma once

#include <string_view>

namespace korvi::text {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode White_Space at both ends; the text must be valid UTF-8.
std::string_view trim(std::string_view utf8);

// Trims only ASCII white space (space, tab, line ends, vertical tab, form feed).
std::string_view trim_ascii(std::string_view text);

}  // namespace korvi::text
