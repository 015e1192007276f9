// The page's graph request and the flat binary reply it reads as a 64-bit float array.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include <korvi/common/result.hpp>
#include <korvi/readings/series.hpp>

namespace korvi {

// Reads the `query` argument: an object (range and review may be left out) or an array of
// four or five values in field order.
Result<SeriesQuery> series_query_from_value(const nlohmann::json& value);

// The reply numbers as little-endian binary64, 8 bytes each, nothing around them.
std::vector<std::uint8_t> series_reply_bytes(std::span<const double> reply);

}  // namespace korvi
