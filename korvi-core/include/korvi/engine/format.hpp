// Small text helpers that several parts of the engine share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvi {

// "45 s", "12 min", "2 h", "1 h 30 min": a duration rounded for a sentence.
std::string format_duration(double seconds);

// The local time of day "HH:MM" of a time, shifted by the offset east of UTC.
std::string format_timestamp(double time, std::int32_t utc_offset);

// The text after the last "/" or "\", or the whole path when it holds neither.
std::string file_name_of(std::string_view path);

// A reason without the full stops and spaces it may end with: the sentence adds its own.
std::string without_full_stop(std::string text);

// Control characters (C0, DEL and C1) become spaces; everything else stays as it is.
std::string controls_to_spaces(std::string_view text);

}  // namespace korvi
