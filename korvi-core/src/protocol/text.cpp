/*
 * Checks UTF-8 and trims white space for line parsing, without allocating: the trim functions
 * return views into the caller's bytes, which must outlive them. trim decodes whole characters at
 * both ends and expects text that is_valid_utf8 has accepted, while trim_ascii compares single
 * bytes and works on anything.
 */
#include "protocol/text.hpp"

#include <cstdint>
#include <cstring>

namespace korvi::text {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The zero-width characters U+200B and U+FEFF are not in this set, so trimming leaves them in
// place.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at s[i]; returns its length. Meant for valid UTF-8, but
// a broken sequence only gives a wrong character, never a read past the end.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text yields U+FFFD and length 1, so callers still move
    // forward.
    if (len == 1 || i + len > s.size()) {
        out = len == 1 ? b0 : 0xFFFD;
        return 1;
    }
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (b0 < 0xE0) {
        out = (char32_t(b0 & 0x1F) << 6) | at(1);
        return 2;
    }
    if (b0 < 0xF0) {
        // E3 80 80 gives 3 << 12 with two zero parts, which is U+3000, a wide space.
        out = (char32_t(b0 & 0x0F) << 12) | (char32_t(at(1)) << 6) | at(2);
        return 3;
    }
    out = (char32_t(b0 & 0x07) << 18) | (char32_t(at(1)) << 12) | (char32_t(at(2)) << 6) | at(3);
    return 4;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Readers send ASCII almost always: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            // memcpy reads the word at any alignment; the mask then tests the top bit of all eight
            // bytes at once.
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The skip may end exactly at n, where p[i] would read past the end.
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // These four limits shut out overlong forms (E0 80, F0 80), surrogates (ED A0) and
            // values above U+10FFFF (F4 90).
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (!is_continuation(p[i + k])) return false;
        }
        i += len;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c;
        const std::size_t len = decode(s, begin, c);
        if (!is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back from the last byte to the start of its character. For 61 E3 80 80, start goes
        // from 3 to 1, U+3000 is decoded and end becomes 1, leaving "a".
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(s[start]))) --start;
        char32_t c;
        decode(s, start, c);
        if (!is_white_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view s) {
    // Bytes from 0x80 up fail both tests whether char is signed or not.
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = s.size();
    while (begin < end && ws(s[begin])) ++begin;
    while (end > begin && ws(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

}  // namespace korvi::text
