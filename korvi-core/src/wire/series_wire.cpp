#include "korvi/wire/series_wire.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "decode.hpp"

namespace korvi {
namespace {

// The query as it travels: points may exceed what a reply could ever hold, and review may
// be left out.
struct SeriesQueryWire {
    std::vector<std::uint32_t> channels;
    std::optional<std::array<double, 2>> range;
    std::uint64_t points = 0;
    double average_seconds = 0;
    std::optional<bool> review;
    // By place in channels: [count, last time] of what the caller holds, or null.
    std::optional<std::vector<std::optional<std::array<double, 2>>>> held;
};

// A held count is a whole number of samples; the decoder reads the pair as two numbers.
bool held_from_wire(const std::vector<std::optional<std::array<double, 2>>>& wire,
                    std::vector<std::optional<HeldSamples>>& out, std::string& err) {
    out.reserve(wire.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (!wire[i]) {
            out.emplace_back();
            continue;
        }
        const auto [count, last_time] = *wire[i];
        if (!(count >= 0 && count <= 9007199254740992.0 && std::floor(count) == count)) {
            err = fmt::format(
                "invalid value: `{}`, expected a count of samples at element {} in field `held` "
                "of struct SeriesQuery",
                count, i);
            return false;
        }
        out.push_back(HeldSamples{static_cast<std::size_t>(count), last_time});
    }
    return true;
}

}  // namespace

Result<SeriesQuery> series_query_from_value(const nlohmann::json& value) {
    using namespace wire;
    if (kind(value) != Kind::object && kind(value) != Kind::array)
        return error(invalid_type(value, "struct SeriesQuery"));
    SeriesQueryWire q;
    std::string err;
    const auto fields =
        std::tuple{field("channels", q.channels), field("range", q.range),
                   field("points", q.points),     field("average_seconds", q.average_seconds),
                   field("review", q.review),     field("held", q.held)};
    if (!decode_fields(value, fields, "struct SeriesQuery", 0, 4, err))
        return error(std::move(err));
    std::vector<std::optional<HeldSamples>> held;
    if (q.held && !held_from_wire(*q.held, held, err)) return error(std::move(err));
    SeriesQuery out;
    out.channels = std::move(q.channels);
    out.range = q.range;
    // A target beyond any real plot width only means "keep everything".
    out.points = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(q.points, std::numeric_limits<std::uint32_t>::max()));
    out.average_seconds = q.average_seconds;
    out.review = q.review.value_or(false);
    out.held = std::move(held);
    return out;
}

std::vector<std::uint8_t> series_reply_bytes(std::span<const double> reply) {
    std::vector<std::uint8_t> bytes(reply.size() * sizeof(double));
    if constexpr (std::endian::native == std::endian::little) {
        if (!reply.empty()) std::memcpy(bytes.data(), reply.data(), bytes.size());
    } else {
        for (std::size_t i = 0; i < reply.size(); ++i) {
            const auto bits = std::bit_cast<std::uint64_t>(reply[i]);
            for (std::size_t b = 0; b < 8; ++b)
                bytes[i * 8 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    return bytes;
}

}  // namespace korvi
