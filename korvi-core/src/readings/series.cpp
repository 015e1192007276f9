#include "korvi/readings/series.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvi {

namespace {

// Samples per smoothing span: the span in samples at the series' mean rate; 0 when the series
// covers no time.
double samples_per_span(std::span<const double> t, double average_seconds) {
    const std::size_t n = t.size();
    const double span = t[n - 1] - t[0];
    if (!(span > 0)) return 0;
    return static_cast<double>(n - 1) / span * average_seconds;
}

// Truncation to an unsigned count that saturates instead of overflowing; negative or NaN is 0.
std::size_t saturating_count(double x) {
    if (!(x > 0)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(x);
}

// Reflects an index into [0, n) about the end samples (which are not repeated), as often as it
// takes: a window wider than the series folds back and forth instead of reading outside it.
std::size_t mirror_index(std::ptrdiff_t i, std::size_t n) {
    if (n == 1) return 0;
    const auto period = static_cast<std::ptrdiff_t>(2 * (n - 1));
    std::ptrdiff_t r = i % period;
    if (r < 0) r += period;
    if (r >= static_cast<std::ptrdiff_t>(n)) r = period - r;
    return static_cast<std::size_t>(r);
}

}  // namespace

std::pair<std::size_t, std::size_t> series_window(std::span<const double> times,
                                                  const std::optional<std::array<double, 2>>& range) {
    if (!range) return {0, times.size()};
    const double t0 = (*range)[0], t1 = (*range)[1];
    const double w = t1 - t0;
    if (!std::isfinite(w) || !(w > 0)) return {0, times.size()};
    const double lo = t0 - w / 2, hi = t1 + w / 2;
    const auto first = std::lower_bound(times.begin(), times.end(), lo);
    const auto last = std::upper_bound(first, times.end(), hi);
    return {static_cast<std::size_t>(first - times.begin()), static_cast<std::size_t>(last - times.begin())};
}

SeriesPoints smooth_series(std::span<const double> t, std::span<const double> v, double average_seconds) {
    const std::size_t n = std::min(t.size(), v.size());
    SeriesPoints out{{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)},
                     {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)}};
    if (n < 2 || !(average_seconds > 0)) return out;
    const double span = t[n - 1] - t[0];
    if (!(span > 0)) return out;
    std::size_t m = saturating_count(average_seconds * static_cast<double>(n - 1) / span);
    // Past about twice the series length every output is the same blend of the whole series;
    // capping there keeps the weight table proportional to the data, not to the request.
    m = std::min(m, 2 * n - 1);
    if (m <= 1) return out;
    const std::size_t h = m / 2;
    const double sigma = static_cast<double>(m) / 4.0;
    std::vector<double> weights(2 * h + 1);
    double sum = 0;
    for (std::size_t j = 0; j < weights.size(); ++j) {
        const double k = static_cast<double>(j) - static_cast<double>(h);
        weights[j] = std::exp(-0.5 * (k / sigma) * (k / sigma));
        sum += weights[j];
    }
    for (auto& w : weights) w /= sum;

    const auto hh = static_cast<std::ptrdiff_t>(h);
    const auto nn = static_cast<std::ptrdiff_t>(n);
    for (std::ptrdiff_t i = 0; i < nn; ++i) {
        double acc = 0;
        if (i - hh >= 0 && i + hh < nn) {
            // Inside: no index needs mirroring.
            const double* base = v.data() + (i - hh);
            for (std::size_t j = 0; j < weights.size(); ++j) acc += weights[j] * base[j];
        } else {
            for (std::ptrdiff_t k = -hh; k <= hh; ++k) {
                acc += weights[static_cast<std::size_t>(k + hh)] * v[mirror_index(i + k, n)];
            }
        }
        out.values[static_cast<std::size_t>(i)] = acc;
    }
    return out;
}

SeriesPoints decimate_min_max(std::span<const double> t, std::span<const double> v, std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    if (n <= points) {
        return {{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)},
                {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)}};
    }
    const std::size_t divisor = std::max<std::size_t>(1, points / 2);
    const std::size_t bucket = std::max<std::size_t>(2, (n + divisor - 1) / divisor);
    const std::size_t buckets = (n + bucket - 1) / bucket;
    SeriesPoints out;
    out.times.reserve(2 * buckets);
    out.values.reserve(2 * buckets);
    for (std::size_t start = 0; start < n; start += bucket) {
        const std::size_t end = std::min(n, start + bucket);
        std::size_t lo = start, hi = start;
        double lo_v = v[start], hi_v = v[start];
        for (std::size_t i = start + 1; i < end; ++i) {
            const double x = v[i];
            if (x < lo_v) { lo_v = x; lo = i; }
            if (x > hi_v) { hi_v = x; hi = i; }
        }
        const std::size_t a = std::min(lo, hi), b = std::max(lo, hi);
        out.times.push_back(t[a]);
        out.values.push_back(v[a]);
        out.times.push_back(t[b]);
        out.values.push_back(v[b]);
    }
    return out;
}

SeriesPoints reduce_and_smooth(std::span<const double> t, std::span<const double> v, double average_seconds,
                               std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    t = t.first(n);
    v = v.first(n);
    if (n < 2 || !(average_seconds > 0)) return decimate_min_max(t, v, points);
    const std::size_t chunk = n / (std::max<std::size_t>(points, 1) * 4);
    if (chunk > 1 && samples_per_span(t, average_seconds) / static_cast<double>(chunk) >= 8) {
        SeriesPoints reduced;
        const std::size_t count = (n + chunk - 1) / chunk;
        reduced.times.reserve(count);
        reduced.values.reserve(count);
        for (std::size_t start = 0; start < n; start += chunk) {
            const std::size_t end = std::min(n, start + chunk);
            double st = 0, sv = 0;
            for (std::size_t i = start; i < end; ++i) {
                st += t[i];
                sv += v[i];
            }
            const auto len = static_cast<double>(end - start);
            reduced.times.push_back(st / len);
            reduced.values.push_back(sv / len);
        }
        auto smooth = smooth_series(reduced.times, reduced.values, average_seconds);
        return decimate_min_max(smooth.times, smooth.values, points);
    }
    auto smooth = smooth_series(t, v, average_seconds);
    return decimate_min_max(smooth.times, smooth.values, points);
}

void append_series_reply(SeriesReply& reply, std::uint32_t channel, std::span<const double> times,
                         std::span<const double> values, const SeriesQuery& query) {
    const std::size_t n = std::min(times.size(), values.size());
    auto [first, last] = series_window(times.first(n), query.range);
    auto points = reduce_and_smooth(times.subspan(first, last - first), values.subspan(first, last - first),
                                    query.average_seconds, query.points);
    reply.push_back(static_cast<double>(channel));
    reply.push_back(static_cast<double>(points.times.size()));
    reply.insert(reply.end(), points.times.begin(), points.times.end());
    reply.insert(reply.end(), points.values.begin(), points.values.end());
}

}  // namespace korvi
