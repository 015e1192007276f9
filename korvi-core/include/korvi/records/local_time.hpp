// Local date and time texts with a fixed UTC offset (no time-zone database is consulted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// strftime-style formatting of t (seconds since the epoch) shifted by offset seconds east of
// UTC; an offset outside -86399..86399 counts as 0. Beside the usual %Y %m %d %H %M %S %b %e
// %j %y %Z %% it knows "%.6f"/"%.3f"/"%.f" (fraction of the second, with its dot), "%:z"
// (+hh:mm), "%z" (+hhmm) and the "-" flag that drops padding ("%-d").
std::string format_local_time(double t, std::int32_t offset, std::string_view format);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction ".ddd…" as UTC; seconds since the epoch.
std::optional<double> parse_utc_datetime(std::string_view text);

}  // namespace korvi
