// Graph points from a series kept in pieces, as the live recording keeps its samples: the same
// reply as from the samples laid end to end, without laying them end to end first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "korvi/readings/series.hpp"
#include "korvi/records/samples.hpp"

namespace korvi {

// Appends one channel's answer like append_series_reply over the pieces' samples joined in
// order (each piece counting min(times, values) samples), with exactly the same numbers. Only
// a smoothed window too short for the chunk reduction is gathered into one buffer, reused per
// thread, for the smoothing.
bool append_series_reply(SeriesReply& reply, std::uint32_t channel,
                         std::span<const SamplePiece> pieces, const SeriesQuery& query,
                         const std::optional<HeldSamples>& held = std::nullopt);

}  // namespace korvi
