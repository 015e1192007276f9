#include "korvi/common/text.hpp"

#include <cstring>

namespace korvi::text {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

enum class Replace { each_stretch, each_byte };

// bytes with one U+FFFD for each maximal ill-formed stretch, or for each byte of one.
std::string repair(std::string_view bytes, Replace replace) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(kReplacementUtf8);
            i += replace == Replace::each_stretch ? utf8_invalid_length(bytes, i) : 1;
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Text is ASCII almost always: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > bytes.size()) return 0;
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (!is_continuation(static_cast<unsigned char>(bytes[i + k]))) return 0;
    return len;
}

std::size_t utf8_invalid_length(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const std::size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                             : b0 >= 0xE0 && b0 <= 0xEF ? 3
                             : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                        : 1;
    std::size_t k = 1;
    while (k < want && i + k < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++k;
    }
    return k;
}

std::string lossy_utf8(std::string_view bytes) {
    return repair(bytes, Replace::each_stretch);
}

std::string lossy_utf8_bytewise(std::string_view bytes) {
    return repair(bytes, Replace::each_byte);
}

std::uint32_t next_code_point(std::string_view bytes, std::size_t& i) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
        i += utf8_invalid_length(bytes, i);
        return kReplacement;
    }
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    i += len;
    return cp;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_space(std::uint32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view s) {
    // Leading white space.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!is_unicode_space(c)) break;
            ++i;
            continue;
        }
        std::size_t j = i;
        if (!is_unicode_space(next_code_point(s, j))) break;
        i = j;
    }
    s.remove_prefix(i);
    // Trailing white space: step back over one code point at a time.
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.back());
        if (c < 0x80) {
            if (!is_unicode_space(c)) break;
            s.remove_suffix(1);
            continue;
        }
        std::size_t start = s.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(s[start])) &&
               s.size() - start < 4)
            --start;
        std::size_t j = start;
        const auto cp = next_code_point(s, j);
        if (j != s.size() || !is_unicode_space(cp)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string_view trim_ascii(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = s.size();
    while (begin < end && ws(s[begin])) ++begin;
    while (end > begin && ws(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

}  // namespace korvi::text
