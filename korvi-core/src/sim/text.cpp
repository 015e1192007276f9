#include "sim/text.hpp"

#include <cstdint>

#include "korvi/common/text.hpp"

namespace korvi {
namespace {

// Length of the white-space character at `i`, 0 when there is none. Only well-formed
// sequences count, so a stray byte is part of a word.
std::size_t space_at(std::string_view s, std::size_t i) {
    const std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) return 0;
    std::size_t j = i;
    return text::is_unicode_space(text::next_code_point(s, j)) ? len : 0;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t space = space_at(line, i);
        if (space == 0) {
            ++i;
            continue;
        }
        if (i > start) words.push_back(line.substr(start, i - start));
        i += space;
        start = i;
    }
    if (i > start) words.push_back(line.substr(start, i - start));
    return words;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        const int v = base64_value(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Canonical form only: the bits left over by padding must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace korvi
