// Reading the page's commands and prompt answers from JSON; a record that does not fit is
// refused whole, with a reason naming what was wrong.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <korvi/common/result.hpp>
#include <korvi/engine/command.hpp>

namespace korvi {

// The largest command or prompt answer the page may send as text (a long annotation or a list
// of every channel is a few kilobytes), and the most values one may hold. Larger ones are
// refused before they are parsed; the shell holds its own parsing to the same size.
inline constexpr std::size_t kMaxCommandBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxCommandValues = 65536;

// From the value the shell parsed out of a `dispatch` call.
Result<Command> command_from_value(const nlohmann::json& value);
// From JSON text; unlike a parsed value, text can name a field twice, which is refused. Text
// longer than kMaxCommandBytes, or of more than kMaxCommandValues values, is refused too.
Result<Command> deserialize_command(std::string_view text);

Result<PromptAnswer> prompt_answer_from_value(const nlohmann::json& value);
Result<PromptAnswer> deserialize_prompt_answer(std::string_view text);

Result<NoticeKind> notice_kind_from_value(const nlohmann::json& value);
Result<ExportOptions> export_options_from_value(const nlohmann::json& value);

// A list of texts: only an array whose every element is a text.
Result<std::vector<std::string>> read_text_list(const nlohmann::json& value);

// One entry of the scripted command list of the emulator runs.
struct TimedCommand {
    double at = 0;  // seconds
    Command command;
    bool operator==(const TimedCommand&) const = default;
};

// Reads `[[seconds, command], ...]`; any entry that does not fit refuses the whole list.
Result<std::vector<TimedCommand>> read_timed_commands(std::string_view text);

// "set_led" and "SetLed" for the alternative at `index` (0 to 49).
std::string_view command_wire_name(std::size_t index);
std::string_view command_type_name(std::size_t index);

}  // namespace korvi
