#include "korvi/protocol/reader_commands.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

namespace korvi {

namespace {

// The first release whose commands are spelled as separate words.
constexpr std::uint64_t kSpacedSince[] = {1, 2, 0};

std::string_view spell(CommandDialect dialect, std::string_view spaced, std::string_view joined) {
    return dialect == CommandDialect::spaced ? spaced : joined;
}

}  // namespace

std::string_view ir_mode_name(IrMode mode) {
    return mode == IrMode::extended ? "extended" : "medical";
}

std::optional<IrMode> parse_ir_mode(std::string_view text) {
    if (text == "medical") return IrMode::medical;
    if (text == "extended") return IrMode::extended;
    return std::nullopt;
}

namespace {

// "# IR mode set to extended - re-initializing sensors", "# IR mode: saved=medical, now=extended",
// "# IR mode: medical".
const RE2& ir_mode_pattern() {
    static const RE2 pattern(R"(^#\s*IR mode\b)"
                             R"((?:.*?\bsaved\W+(?P<saved>medical|extended))?)"
                             R"((?:.*?\bset(?:\s+to)?\W*(?P<set>medical|extended))?)"
                             R"((?:(?:.*?\bnow\W+|\W+)(?P<now>medical|extended))?)");
    return pattern;
}

}  // namespace

std::optional<IrModeStatus> ir_mode_status(std::string_view text) {
    if (!text.starts_with("# IR mode")) return std::nullopt;
    std::string saved, set, now;
    if (!RE2::PartialMatch(text, ir_mode_pattern(), &saved, &set, &now)) return IrModeStatus{};
    const std::string& word = !now.empty() ? now : !set.empty() ? set : saved;
    return IrModeStatus{parse_ir_mode(word)};
}

bool firmware_at_least_1_2_0(std::optional<std::string_view> version) {
    const std::string_view text = version.value_or(std::string_view{});
    std::vector<std::uint64_t> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, n);
        if (ec == std::errc{} && ptr == text.data() + end)
            numbers.push_back(n);  // too large: skipped
        i = end;
    }
    if (numbers.empty()) return false;
    for (std::size_t k = 0; k < std::size(kSpacedSince); ++k) {
        if (k == numbers.size()) return false;  // a shorter equal prefix is older
        if (numbers[k] != kSpacedSince[k]) return numbers[k] > kSpacedSince[k];
    }
    return true;
}

std::string board_temps_command(CommandDialect dialect, bool on) {
    if (dialect == CommandDialect::spaced) return on ? "ir boardtemp on" : "ir boardtemp off";
    return on ? "irsensortmp 1" : "irsensortmp -1";
}

std::string sensor_name_command(CommandDialect dialect, std::string_view name) {
    std::string text = fmt::format("{} {}", spell(dialect, "sensor name", "setname"), name);
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string temp_set_command(CommandDialect dialect, std::optional<double> set_point) {
    const std::string_view verb = spell(dialect, "temp set", "settemp");
    if (!set_point) return fmt::format("{} -1", verb);
    return fmt::format("{} {:.1f}", verb, *set_point);
}

std::string ota_begin_command(CommandDialect dialect, std::uint64_t size, std::string_view md5) {
    return fmt::format("{} {} {}", spell(dialect, "ota begin", "otabegin"), size, md5);
}

std::string ota_data_command(CommandDialect dialect, std::string_view chunk) {
    return fmt::format("{} {}", spell(dialect, "ota data", "otadata"), chunk);
}

std::string ota_end_command(CommandDialect dialect) {
    return std::string(spell(dialect, "ota end", "otaend"));
}

std::string ota_abort_command(CommandDialect dialect) {
    return std::string(spell(dialect, "ota abort", "otaabort"));
}

std::string led_command(std::uint32_t channel, std::uint8_t level) {
    return fmt::format("led {} {}", channel, level);
}

std::string all_led_command(std::uint8_t level) {
    return fmt::format("allled {}", level);
}

std::string ir_mode_command(IrMode mode) {
    return fmt::format("ir mode {}", ir_mode_name(mode));
}

}  // namespace korvi
