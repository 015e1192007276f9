// The command texts sent to a reader, in the two spellings its firmware understands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// Firmware from 1.2.0 on separates command words ("ota begin"); older firmware joins them
// ("otabegin"). Every command is built for the dialect of the reader it goes to.
enum class CommandDialect : bool { joined = false, spaced = true };

// The reader's infrared measurement mode; its wire words are "medical" and "extended".
enum class IrMode : std::uint8_t { medical = 0, extended = 1 };

// "medical" or "extended".
std::string_view ir_mode_name(IrMode mode);

// The mode a word names; exact and case-sensitive, anything else is none.
std::optional<IrMode> parse_ir_mode(std::string_view text);

// What a reader's IR mode status line says: "# IR mode: saved=medical, now=extended",
// "# IR mode set to extended - re-initializing sensors", "# IR mode: medical". The mode is the
// one now in force (else the one set, else the one saved); none when the line names none.
struct IrModeStatus {
    std::optional<IrMode> mode;
    bool operator==(const IrModeStatus&) const = default;
};
// None when the text is not an IR mode status line at all.
std::optional<IrModeStatus> ir_mode_status(std::string_view text);

// Whether a firmware version is 1.2.0 or later, reading every run of digits as a number
// (so "1.2.0-rc1" passes and "1.2" does not). No version at all counts as older.
bool firmware_at_least_1_2_0(std::optional<std::string_view> version);

// Builders return the text without a line end; the link adds the newline when it writes.

// "ir boardtemp on|off" / "irsensortmp 1|-1".
std::string board_temps_command(CommandDialect dialect, bool on);

// "sensor name {}" / "setname {}". Line breaks in the name become spaces, so a name can
// never end the command early and smuggle a second one onto the link.
std::string sensor_name_command(CommandDialect dialect, std::string_view name);

// "temp set {}" / "settemp {}" with one decimal digit, or "-1" when control is off.
std::string temp_set_command(CommandDialect dialect, std::optional<double> set_point);

// "ota begin {size} {md5}" / "otabegin {size} {md5}"; md5 as 32 lower-case hex digits.
std::string ota_begin_command(CommandDialect dialect, std::uint64_t size, std::string_view md5);

// "ota data {}" / "otadata {}" with one Base64 chunk.
std::string ota_data_command(CommandDialect dialect, std::string_view chunk);

// "ota end" / "otaend".
std::string ota_end_command(CommandDialect dialect);

// "ota abort" / "otaabort".
std::string ota_abort_command(CommandDialect dialect);

// Commands spelled alike in both dialects.

// Asks the reader for its info record.
inline constexpr std::string_view kConfigJsonCommand = "configjson";

// "led {channel} {level}".
std::string led_command(std::uint32_t channel, std::uint8_t level);

// "allled {level}".
std::string all_led_command(std::uint8_t level);

// "ir mode medical|extended".
std::string ir_mode_command(IrMode mode);

}  // namespace korvi
