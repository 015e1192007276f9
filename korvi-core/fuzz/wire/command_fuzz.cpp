// Garbage in gives a command or the decoder's own reason, never a crash or a hang. Both
// entry points see every input: as text, and as a value when the text parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "korvi/wire/command_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto from_text = korvi::deserialize_command(text);
    if (!from_text.ok() && from_text.error().empty()) __builtin_trap();

    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        const auto from_value = korvi::command_from_value(value);
        if (!from_value.ok() && from_value.error().empty()) __builtin_trap();
        // Text with no repeated names decodes the same either way.
        if (from_text.ok() && !from_value.ok()) __builtin_trap();
        if (from_text.ok() && !(*from_text == *from_value)) __builtin_trap();
    }
    (void)korvi::read_timed_commands(text);
    return 0;
}
