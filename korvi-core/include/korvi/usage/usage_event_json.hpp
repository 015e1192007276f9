// The JSON document of one usage event, as it is kept in the usage outbox and posted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/usage/usage_event.hpp"

namespace korvi {

struct UsageOs {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> arch;
};

// What every event of one run says about the program, plus the event's own id.
struct UsageContext {
    std::string event_id;  // version 4 UUID, lower-case hyphenated
    std::string install_id;
    std::string version;  // the application version
    std::string platform;
    std::optional<std::string> os_version;
    std::optional<UsageOs> os;
    bool frozen = false;  // a packaged (release) build
    bool dev = false;     // a developer's run
};

// The system's USB facts of the serial port a reader came up on.
struct UsbDescriptor {
    std::optional<std::string> serial_number;
    std::optional<std::string> vid_pid;  // "2E8A:000A"
};

// Objects come out with their keys sorted at every level. Never fails.
nlohmann::json usage_event_json(const UsageEvent& event, const UsageContext& context,
                                const std::optional<UsbDescriptor>& usb);

// Trimmed and clipped to 64 UTF-16 units; "Unknown" when absent or empty.
std::string usage_text_field(const std::optional<std::string>& text);
// Trimmed of Unicode white space and cut after `limit` UTF-16 units; none stays none.
std::optional<std::string> usage_clip(const std::optional<std::string>& text, std::size_t limit);
// A hardware address as "AA:BB:CC:DD:EE:FF", from 12 hexadecimal digits or six pairs
// separated by "-" or ":"; none for anything else.
std::optional<std::string> usage_mac_text(std::string_view text);
std::string strip_separators(std::string_view text);
// Pieces of n bytes, the last one shorter; none for an empty text.
std::vector<std::string> chunk_text(std::string_view text, std::size_t n);
// RFC 3339 UTC with milliseconds ("2024-05-01T08:30:00.250Z"); NaN and times outside the
// years 0000 to 9999 give the Unix epoch.
std::string usage_time_text(double seconds);

}  // namespace korvi
