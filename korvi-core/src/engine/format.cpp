/*
 * Turns durations, times of day, paths and reader or user text into short strings for display,
 * with standalone functions that share no state and bring odd input into range instead of
 * reporting it.
 */
#include <korvi/engine/format.hpp>

#include <cmath>

#include <fmt/format.h>

namespace korvi {

// Seconds are shown below 90, minutes below 5400, then hours. Adding 30 rounds to the nearest
// minute: 90 gives "2 min", and 5400 gives 5430 / 3600 = 1 and 90 % 60 = 30, so "1 h 30 min".
std::string format_duration(double seconds) {
    // Clamp before converting: a NaN or a huge value must not overflow the integer maths.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e15) seconds = 1e15;
    const auto s = static_cast<std::uint64_t>(std::llround(seconds));
    if (s < 90) return fmt::format("{} s", s);
    if (s < 5400) return fmt::format("{} min", (s + 30) / 60);
    const std::uint64_t h = (s + 30) / 3600;
    const std::uint64_t m = ((s + 30) / 60) % 60;
    return m != 0 ? fmt::format("{} h {} min", h, m) : fmt::format("{} h", h);
}

std::string format_timestamp(double time, std::int32_t utc_offset) {
    double shifted = time + utc_offset;
    if (!std::isfinite(shifted)) shifted = 0;
    // Only the time of day is shown, so whole days can be dropped without a calendar.
    const double second_of_day = shifted - 86400.0 * std::floor(shifted / 86400.0);
    auto s = static_cast<std::int64_t>(std::floor(second_of_day));
    // A tiny negative time such as -1e-20 rounds up to exactly 86400 in the subtraction above,
    // which would print "24:00"; it is held at 23:59.
    if (s >= 86400) s = 86399;
    return fmt::format("{:02}:{:02}", s / 3600, (s % 3600) / 60);
}

// Both separators count on every platform, and a path that ends in one gives an empty name.
std::string file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string controls_to_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';  // U+0080..U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string without_full_stop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace korvi
