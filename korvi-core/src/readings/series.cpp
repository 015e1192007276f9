#include "korvi/readings/series.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "readings/smoothing_kernels.hpp"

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

// The weighted sum around i with indices mirrored at the ends.
double mirrored_sum(std::span<const double> v, const std::vector<double>& w, std::ptrdiff_t i,
                    std::size_t n) {
    const auto h = static_cast<std::ptrdiff_t>(w.size() / 2);
    double acc = 0;
    for (std::ptrdiff_t k = -h; k <= h; ++k)
        acc += w[static_cast<std::size_t>(k + h)] * v[mirror_index(i + k, n)];
    return acc;
}

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

double log2_of(std::size_t power_of_two) {
    double log2 = 0;
    for (std::size_t p = power_of_two; p > 1; p >>= 1) ++log2;
    return log2;
}

// Room of doubles aligned for the vector kernels, kept between calls.
class Scratch {
  public:
    double* take(std::size_t n) {
        if (n > size_) {
            data_.reset(static_cast<double*>(::operator new[](n * sizeof(double), kAlign)));
            size_ = n;
        }
        return data_.get();
    }

  private:
    static constexpr std::align_val_t kAlign{64};
    struct Free {
        void operator()(double* p) const { ::operator delete[](p, kAlign); }
    };
    std::unique_ptr<double, Free> data_;
    std::size_t size_ = 0;
};

// Per output, the direct sum takes h + 1 products of pairs, several outputs per instruction; a
// transform of length N about N log2 N steps of a butterfly per value, and overlap-save carries
// two blocks of N − 2h outputs in each forward and inverse pair. Measured on this code: a pair
// of the direct sum costs about as much as 1/kDirectPerStep steps.
constexpr double kDirectPerStep = 0.6;
constexpr std::size_t kMinTransform = 64;
constexpr std::size_t kMaxTransform = std::size_t{1} << 20;

// The transform length for overlap-save with a kernel of 2h + 1 taps over n outputs, or 0 when
// the direct sum costs less.
std::size_t pick_transform(std::size_t n, std::size_t h) {
    const double direct = static_cast<double>(n) * static_cast<double>(h + 1) * kDirectPerStep;
    double best = direct;
    std::size_t best_size = 0;
    for (std::size_t size = std::max(kMinTransform, power_of_two_at_least(2 * h + 2));
         size <= kMaxTransform; size <<= 1) {
        const std::size_t per_block = size - 2 * h;
        const std::size_t blocks = (n + per_block - 1) / per_block;
        const std::size_t pairs = (blocks + 1) / 2;
        // Past the first-level cache (two arrays of 1024 values and the weights' two) each
        // pass waits on the next level.
        const double cache = 1.0 + 0.1 * std::max(0.0, log2_of(size) - 10.0);
        const double cost =
            2.0 * static_cast<double>(pairs) * static_cast<double>(size) * log2_of(size) * cache;
        if (cost < best) {
            best = cost;
            best_size = size;
        }
        // Longer transforms only pay once the series fits into one pair of blocks.
        if (blocks <= 2) break;
    }
    return best_size;
}

// The weights' spectrum at one transform length, scaled by 1 / N so that the inverse needs no
// scaling; kept per thread for the last length and window, which every channel of a query and
// every block share.
struct KernelSpectrum {
    std::size_t size = 0, m = 0;
    Scratch re, im;
    const double* kr = nullptr;
    const double* ki = nullptr;
};

const KernelSpectrum& kernel_spectrum(std::size_t size, std::size_t m,
                                      const std::vector<double>& w) {
    thread_local KernelSpectrum k;
    if (k.size == size && k.m == m) return k;
    double* re = k.re.take(size);
    double* im = k.im.take(size);
    std::fill(re, re + size, 0.0);
    std::fill(im, im + size, 0.0);
    const double scale = 1.0 / static_cast<double>(size);
    for (std::size_t j = 0; j < w.size(); ++j) re[j] = w[j] * scale;
    smoothing::kernels().forward(re, im, smoothing::plan(size));
    k.size = size;
    k.m = m;
    k.kr = re;
    k.ki = im;
    return k;
}

// out[i] = Σ_k w[k + h] v[mirror(i + k)] for k = −h … h, block by block (overlap-save): each
// transform carries two blocks, one in the real and one in the imaginary parts, which the real
// weights keep apart. The weights are symmetric, so this correlation is a convolution.
void convolve_mirrored(std::span<const double> v, const std::vector<double>& w, std::size_t m,
                       std::size_t size, std::span<double> out) {
    const std::size_t n = v.size();
    const std::size_t h = w.size() / 2;
    const std::size_t per_block = size - 2 * h;
    const auto& kernels = smoothing::kernels();
    const auto& plan = smoothing::plan(size);
    const auto& spectrum = kernel_spectrum(size, m, w);
    thread_local Scratch re_room, im_room;
    double* re = re_room.take(size);
    double* im = im_room.take(size);
    // The block's inputs from v[start − h] on: a straight copy inside, mirrored past the ends.
    const auto fill = [&](double* to, std::size_t start) {
        const auto nn = static_cast<std::ptrdiff_t>(n);
        const auto from = static_cast<std::ptrdiff_t>(start) - static_cast<std::ptrdiff_t>(h);
        const auto len = static_cast<std::ptrdiff_t>(size);
        const std::ptrdiff_t inside_lo = std::clamp<std::ptrdiff_t>(-from, 0, len);
        const std::ptrdiff_t inside_hi = std::clamp<std::ptrdiff_t>(nn - from, inside_lo, len);
        for (std::ptrdiff_t j = 0; j < inside_lo; ++j) to[j] = v[mirror_index(from + j, n)];
        std::copy(v.begin() + (from + inside_lo), v.begin() + (from + inside_hi), to + inside_lo);
        for (std::ptrdiff_t j = inside_hi; j < len; ++j) to[j] = v[mirror_index(from + j, n)];
    };
    for (std::size_t first = 0; first < n; first += 2 * per_block) {
        const std::size_t second = first + per_block;
        fill(re, first);
        if (second < n) {
            fill(im, second);
        } else {
            std::fill(im, im + size, 0.0);
        }
        kernels.forward(re, im, plan);
        kernels.multiply(re, im, spectrum.kr, spectrum.ki, size);
        kernels.inverse(re, im, plan);
        std::copy(re + 2 * h, re + 2 * h + std::min(per_block, n - first), out.begin() + first);
        if (second < n)
            std::copy(im + 2 * h, im + 2 * h + std::min(per_block, n - second),
                      out.begin() + second);
    }
}

}  // namespace

std::pair<std::size_t, std::size_t> series_window(
    std::span<const double> times, const std::optional<std::array<double, 2>>& range) {
    if (!range) return {0, times.size()};
    const double t0 = (*range)[0], t1 = (*range)[1];
    const double w = t1 - t0;
    if (!std::isfinite(w) || !(w > 0)) return {0, times.size()};
    const double lo = t0 - w / 2, hi = t1 + w / 2;
    const auto first = std::lower_bound(times.begin(), times.end(), lo);
    const auto last = std::upper_bound(first, times.end(), hi);
    return {static_cast<std::size_t>(first - times.begin()),
            static_cast<std::size_t>(last - times.begin())};
}

namespace {

// The smoothed values alone, into `out` (room for n of them); the times are the caller's to keep.
void smooth_values(std::span<const double> t, std::span<const double> v, double average_seconds,
                   std::span<double> out) {
    const std::size_t n = std::min(t.size(), v.size());
    const auto unchanged = [&] {
        std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
    };
    if (n < 2 || !(average_seconds > 0)) return unchanged();
    const double span = t[n - 1] - t[0];
    if (!(span > 0)) return unchanged();
    std::size_t m = saturating_count(average_seconds * static_cast<double>(n - 1) / span);
    // Past about twice the series length every output is the same blend of the whole series;
    // capping there keeps the weight table proportional to the data, not to the request.
    m = std::min(m, 2 * n - 1);
    if (m <= 1) return unchanged();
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

    if (const std::size_t size = pick_transform(n, h); size != 0) {
        convolve_mirrored(v.first(n), weights, m, size, out);
        return;
    }
    // Away from the ends no index needs mirroring; there the symmetric weights let the two
    // samples at ±k be added first and multiplied once, several outputs at a time.
    const std::size_t inside = n > 2 * h ? n - h : h;
    for (std::size_t i = 0; i < std::min(h, n); ++i)
        out[i] = mirrored_sum(v, weights, static_cast<std::ptrdiff_t>(i), n);
    if (inside > h)
        smoothing::kernels().inside_sums(v.data(), weights.data() + h, h, h, inside, out.data());
    for (std::size_t i = std::max(h, inside); i < n; ++i)
        out[i] = mirrored_sum(v, weights, static_cast<std::ptrdiff_t>(i), n);
}

// Room for n smoothed values that lives on between calls: a query smooths channel after channel
// of the same length, and a fresh buffer each time would be paged in by the kernel anew.
std::span<double> smoothing_buffer(std::size_t n) {
    thread_local std::vector<double> buffer;
    if (buffer.size() < n) buffer.resize(n);
    // Far shorter series than the last one give the memory back.
    if (buffer.size() > 4 * n + 4096) {
        buffer.resize(n);
        buffer.shrink_to_fit();
    }
    return std::span(buffer).first(n);
}

}  // namespace

SeriesPoints smooth_series(std::span<const double> t, std::span<const double> v,
                           double average_seconds) {
    const std::size_t n = std::min(t.size(), v.size());
    SeriesPoints out{{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)},
                     std::vector<double>(n)};
    smooth_values(t, v, average_seconds, out.values);
    return out;
}

SeriesPoints decimate_min_max(std::span<const double> t, std::span<const double> v,
                              std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    if (n <= points) {
        return {{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)},
                {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)}};
    }
    const std::size_t divisor = std::max<std::size_t>(1, points / 2);
    const std::size_t bucket = std::max<std::size_t>(2, (n + divisor - 1) / divisor);
    const std::size_t buckets = (n + bucket - 1) / bucket;
    const auto min_max = smoothing::kernels().min_max;
    // The indices first, the times and values they pick after: the times were not read so far
    // and each pick may miss the cache, and a loop of nothing but independent loads lets those
    // misses overlap instead of waiting for each bucket's scan.
    std::vector<std::size_t> picks(2 * buckets);
    std::size_t* pick = picks.data();
    for (std::size_t start = 0; start < n; start += bucket) {
        const std::size_t end = std::min(n, start + bucket);
        std::size_t lo = 0, hi = 0;
        min_max(v.data() + start, end - start, &lo, &hi);
        *pick++ = start + std::min(lo, hi);
        *pick++ = start + std::max(lo, hi);
    }
    SeriesPoints out;
    out.times.resize(picks.size());
    out.values.resize(picks.size());
    for (std::size_t k = 0; k < picks.size(); ++k) {
        out.times[k] = t[picks[k]];
        out.values[k] = v[picks[k]];
    }
    return out;
}

SeriesPoints reduce_and_smooth(std::span<const double> t, std::span<const double> v,
                               double average_seconds, std::size_t points) {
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
        const auto smooth = smoothing_buffer(reduced.values.size());
        smooth_values(reduced.times, reduced.values, average_seconds, smooth);
        return decimate_min_max(reduced.times, smooth, points);
    }
    const auto smooth = smoothing_buffer(n);
    smooth_values(t, v, average_seconds, smooth);
    return decimate_min_max(t, smooth, points);
}

bool append_series_reply(SeriesReply& reply, std::uint32_t channel, std::span<const double> times,
                         std::span<const double> values, const SeriesQuery& query) {
    const std::size_t n = std::min(times.size(), values.size());
    auto [first, last] = series_window(times.first(n), query.range);
    auto points =
        reduce_and_smooth(times.subspan(first, last - first), values.subspan(first, last - first),
                          query.average_seconds, std::min(query.points, kMaxSeriesPoints));
    if (reply.size() + 2 + 2 * points.times.size() > kMaxSeriesReplyValues) return false;
    reply.push_back(static_cast<double>(channel));
    reply.push_back(static_cast<double>(points.times.size()));
    reply.insert(reply.end(), points.times.begin(), points.times.end());
    reply.insert(reply.end(), points.values.begin(), points.values.end());
    return true;
}

}  // namespace korvi
