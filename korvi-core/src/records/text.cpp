#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace korvi::record_text {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// Length of a valid sequence at bytes[i], or 0.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > bytes.size()) return 0;
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

// Length of the maximal prefix of an invalid sequence, replaced by one U+FFFD (as most decoders do).
std::size_t invalid_length(std::string_view bytes, std::size_t i) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t want = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                       : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 1;
    std::size_t k = 1;
    while (k < want && i + k < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i + k]);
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

// Whether a decimal number that is out of the range of a double lies above it rather than below:
// its decimal exponent (the position of its first significant digit) is positive.
bool overflows(std::string_view s) {
    std::size_t e = s.find_first_of("eE");
    std::string_view digits = s.substr(0, e);
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view x = s.substr(e + 1);
        bool minus = !x.empty() && x[0] == '-';
        if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.remove_prefix(1);
        for (char c : x) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (minus) exponent = -exponent;
    }
    // The value is 0.d… × 10^(position + exponent), d its first nonzero digit.
    std::int64_t position = 0;
    bool found = false, point = false;
    for (char c : digits) {
        if (c == '.') {
            point = true;
        } else if (c != '0' || found) {
            found = true;
            if (point) break;
            ++position;
        } else if (point) {
            --position;  // a zero between the point and the first nonzero digit
        }
    }
    return found && position + exponent > 0;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0, n = bytes.size();
    while (i < n) {
        // Eight ASCII bytes at a time: the common case of a recording file.
        if (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes.data() + i, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        auto len = sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto len = sequence_length(bytes, i);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_length(bytes, i);
        }
    }
    return out;
}

std::uint32_t next_code_point(std::string_view bytes, std::size_t& i) {
    auto len = sequence_length(bytes, i);
    if (len == 0) {
        i += invalid_length(bytes, i);
        return kReplacement;
    }
    auto b0 = static_cast<unsigned char>(bytes[i]);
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
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim(std::string_view s) {
    // Leading white space.
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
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
        auto c = static_cast<unsigned char>(s.back());
        if (c < 0x80) {
            if (!is_unicode_space(c)) break;
            s.remove_suffix(1);
            continue;
        }
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               s.size() - start < 4)
            --start;
        std::size_t j = start;
        auto cp = next_code_point(s, j);
        if (j != s.size() || !is_unicode_space(cp)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool parse_double(std::string_view s, double& out) {
    if (s.empty()) return false;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
        // A second sign is not a number.
        if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    }
    // A number needs a digit before its exponent: ".", "." with an exponent and the like are not.
    std::size_t mantissa_end = s.find_first_of("eE");
    if (mantissa_end == std::string_view::npos) mantissa_end = s.size();
    std::string_view mantissa = s.substr(0, mantissa_end);
    if (!mantissa.empty() && mantissa[0] == '.' &&
        (mantissa.size() == 1 || mantissa[1] < '0' || mantissa[1] > '9'))
        return false;
    double v;
    std::string copy;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    auto r = std::from_chars(begin, end, v, std::chars_format::general);
    if ((r.ec == std::errc() || r.ec == std::errc::result_out_of_range) && r.ptr != end) {
        // from_chars turns down a fraction without leading digits and a bare trailing dot.
        if (s[0] == '.') copy.append(1, '0').append(s);
        else if (s.back() == '.') copy.append(s).append(1, '0');
        else return false;
        begin = copy.data();
        end = copy.data() + copy.size();
        r = std::from_chars(begin, end, v, std::chars_format::general);
        if (r.ptr != end) return false;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // A number too large for a double is infinite, one too small for it is zero.
        v = overflows(std::string_view(begin, static_cast<std::size_t>(end - begin)))
                ? std::numeric_limits<double>::infinity()
                : 0.0;
    } else if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFULL) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace korvi::record_text
