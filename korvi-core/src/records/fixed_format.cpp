#include "fixed_format.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvi {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v, right-aligned ending at end; returns the start.
char* write_digits_backwards(char* end, std::uint64_t v) {
    while (v >= 100) {
        auto pair = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + pair, 2);
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + v * 2, 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

}  // namespace

std::size_t write_fixed_fast(char* out, double v, int decimals) {
    const double scale = decimals == 6 ? 1e6 : 1e4;
    const std::uint64_t unit = decimals == 6 ? 1000000 : 10000;
    double x = v * scale;
    // Below 2^43 the product is off from the exact one by far less than 0.01, so rounding it
    // gives the correctly rounded text unless the fraction is near one half; those few, and
    // every number outside the range, take the exact path.
    if (!(std::fabs(x) < 8796093022208.0)) return 0;
    double ax = std::fabs(x);
    double fl = std::floor(ax);
    double frac = ax - fl;
    if (std::fabs(frac - 0.5) < 0.01) return 0;
    auto n = static_cast<std::uint64_t>(fl) + (frac > 0.5 ? 1 : 0);
    bool negative = std::signbit(v);  // "-0.000000" for negative zero and tiny negatives, as fmt does

    char buffer[kFixedFastMax];
    char* end = buffer + sizeof buffer;
    char* p = end;
    std::uint64_t whole = n / unit, part = n % unit;
    for (int k = 0; k < decimals; k += 2) {
        if (decimals - k == 1) break;
        p -= 2;
        std::memcpy(p, kDigitPairs + (part % 100) * 2, 2);
        part /= 100;
    }
    *--p = '.';
    p = write_digits_backwards(p, whole);
    if (negative) *--p = '-';
    auto len = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, len);
    return len;
}

}  // namespace korvi
