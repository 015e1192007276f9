// UTF-8 and white space as every module handles them: validation, decoding, lossy repair and
// trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvi::text {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence that starts at bytes[i] (1 for ASCII), or 0.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// Length of the maximal ill-formed prefix at bytes[i] (at least 1), for a place where
// utf8_sequence_length gives 0: the stretch that one U+FFFD stands for.
std::size_t utf8_invalid_length(std::string_view bytes, std::size_t i);

// bytes with every maximal ill-formed stretch replaced by one U+FFFD, as most decoders do.
std::string lossy_utf8(std::string_view bytes);
// bytes with every byte that starts no well-formed sequence replaced by its own U+FFFD.
std::string lossy_utf8_bytewise(std::string_view bytes);

// Decodes the code point at bytes[i], advancing i; a maximal ill-formed stretch decodes as
// one U+FFFD.
std::uint32_t next_code_point(std::string_view bytes, std::size_t& i);
void append_utf8(std::string& out, std::uint32_t cp);

// Unicode White_Space.
bool is_unicode_space(std::uint32_t cp);
// Leading and trailing Unicode white space removed; ill-formed bytes are no white space.
std::string_view trim_unicode(std::string_view s);
// Leading and trailing ASCII white space (space, tab, line ends, vertical tab, form feed)
// removed.
std::string_view trim_ascii(std::string_view s);

}  // namespace korvi::text
