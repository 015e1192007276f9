#include <korvi/engine/cloud_types.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace korvi {

namespace {

// Whole numbers as digits, anything else as the shortest text that reads back the same.
std::string number_text(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e21) {
        if (v >= 9.2e18) return std::to_string(std::numeric_limits<std::int64_t>::max());
        if (v <= -9.2e18) return std::to_string(std::numeric_limits<std::int64_t>::min());
        return std::to_string(static_cast<std::int64_t>(v));
    }
    return fmt::format("{}", v);
}

}  // namespace

std::string preview_note(int kind, double a, double b) {
    if (kind == 1) return fmt::format("file:{}:{}", number_text(a), number_text(b));
    return fmt::format("live:{}", number_text(b));
}

}  // namespace korvi
