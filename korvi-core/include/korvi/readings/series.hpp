// Graph points for the page: cut out the visible window, smooth, and keep each bucket's extremes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvi {

// What a caller already holds of a channel: its first `count` samples as they are, the last
// of them taken at `last_time`.
struct HeldSamples {
    std::size_t count = 0;
    double last_time = 0;
    bool operator==(const HeldSamples&) const = default;
};

// A request for graph points (wire names: channels, range, points, average_seconds, review,
// held).
struct SeriesQuery {
    std::vector<std::uint32_t> channels;         // the wanted channels, in reply order
    std::optional<std::array<double, 2>> range;  // visible window [t0, t1] in recording seconds
    std::uint32_t points = 0;                    // target points per channel
    double average_seconds = 0;                  // smoothing span; 0 or less: none
    bool review = false;                         // the review's channels instead of the live ones
    // By place in `channels`: what the caller holds of that channel (see following_held).
    std::vector<std::optional<HeldSamples>> held;
    bool operator==(const SeriesQuery&) const = default;
};

// More points per channel than any screen can show (a few thousand pixels wide, two points
// each): a query asking for more gets this many.
inline constexpr std::uint32_t kMaxSeriesPoints = 8192;
// Numbers in one reply at most (64 MiB as sent); channels past it are left out of the reply.
inline constexpr std::size_t kMaxSeriesReplyValues = std::size_t{8} << 20;

// Where a channel of `n` samples is answered with only the samples after those its caller
// holds: when its whole answer would be every sample as it is (no range, no smoothing, no more
// samples than the query's points) and the held samples are its first ones (no more than it
// has, the last taken at the same time). The index of the first sample to send, else none: the
// channel gets its whole answer. `time_of(i)` is the time of sample i.
std::optional<std::size_t> following_held(const SeriesQuery& query,
                                          const std::optional<HeldSamples>& held, std::size_t n,
                                          const std::function<double(std::size_t)>& time_of);

// One channel's points: times and values of equal length.
struct SeriesPoints {
    std::vector<double> times;
    std::vector<double> values;
    bool operator==(const SeriesPoints&) const = default;
};

// The flat reply: per answered channel its id, the count n, n times, then n values. A channel
// answered with the samples after those held (following_held) has −(n + 1) for its count.
using SeriesReply = std::vector<double>;

// The index range [first, last) of the samples a query's window keeps: with a range of finite,
// positive width w, everything within [t0 − w/2, t1 + w/2] (binary search on sorted times);
// otherwise all samples.
std::pair<std::size_t, std::size_t> series_window(
    std::span<const double> times, const std::optional<std::array<double, 2>>& range);

// Smooths (when average_seconds > 0), reducing long series in chunks first so the smoothing cost
// stays bounded, then keeps the minimum and maximum of each bucket.
SeriesPoints reduce_and_smooth(std::span<const double> times, std::span<const double> values,
                               double average_seconds, std::size_t points);

// Gaussian smoothing over average_seconds, with the ends mirrored; times stay as they are. Wide
// windows are summed through a fast convolution: the same values to within rounding, at a cost
// that grows with the series' length only, not with the window's.
SeriesPoints smooth_series(std::span<const double> times, std::span<const double> values,
                           double average_seconds);

// Values that are laid out in an array only as the smoothing reaches them, from wherever they
// are held: fill(end) makes the array's [0, end) readable (a call never asks for less than the
// one before), and locate(first, last, out) appends to out the stretches where values
// [first, last) are held now, for the smoothing to fetch into the cache ahead of laying them out.
class PendingValues {
  public:
    virtual void fill(std::size_t end) = 0;
    virtual void locate(std::size_t first, std::size_t last,
                        std::vector<std::span<const double>>& out) const = 0;

  protected:
    ~PendingValues() = default;
};

// smooth_series, then decimate_min_max, of values held in one array whose times need not be:
// the time of sample i is time_of(i), asked for the first and the last sample and for each point
// kept. What reduce_and_smooth does to a series it does not reduce in chunks. With `pending`,
// the array is laid out by it as the smoothing goes.
SeriesPoints smooth_and_decimate(std::span<const double> values, double average_seconds,
                                 std::size_t points,
                                 const std::function<double(std::size_t)>& time_of,
                                 PendingValues* pending = nullptr);

// Buckets of consecutive samples, each giving its minimum and maximum in index order, so peaks
// survive at any zoom; unchanged when there are no more samples than points.
SeriesPoints decimate_min_max(std::span<const double> times, std::span<const double> values,
                              std::size_t points);

// Appends one channel's points to the reply: its id, the count (marked when they follow the
// held samples), the times, then the values. False, with the reply as it was, when they would
// take it past kMaxSeriesReplyValues.
bool append_series_points(SeriesReply& reply, std::uint32_t channel, const SeriesPoints& points,
                          bool following = false);

// Appends one channel's answer to the reply: the samples after those held where
// following_held says so, else its window of the query, reduced and smoothed, with `points`
// capped at kMaxSeriesPoints. False, with the reply as it was, when the answer would take the
// reply past kMaxSeriesReplyValues.
bool append_series_reply(SeriesReply& reply, std::uint32_t channel, std::span<const double> times,
                         std::span<const double> values, const SeriesQuery& query,
                         const std::optional<HeldSamples>& held = std::nullopt);

}  // namespace korvi
