#include "korvi/readings/series.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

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

// The plain product: the library's operator* first checks for infinities at every call.
inline std::complex<double> times(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// Twiddles for every stage of a transform of length n, each stage's side by side: entry
// half + k is e^(−2πik/len) for the stage of length len = 2 half, k < half. Each comes from the
// exact angle of its index in the longest stage rather than a running product, so the error stays
// at rounding level however long the transform; the second quarter is the first turned by −π/2,
// which is exact. Kept per thread for the last length: every block and every channel of one
// query asks for the same one.
const std::vector<std::complex<double>>& twiddles(std::size_t n) {
    thread_local std::vector<std::complex<double>> table;
    thread_local std::size_t table_size = 0;
    if (table_size == n) return table;
    std::vector<std::complex<double>> base(n / 2);
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(n);
    const std::size_t quarter = n / 4;
    if (quarter == 0) {
        for (std::size_t k = 0; k < n / 2; ++k)
            base[k] = std::polar(1.0, angle * static_cast<double>(k));
    } else {
        for (std::size_t k = 0; k < quarter; ++k) {
            base[k] = std::polar(1.0, angle * static_cast<double>(k));
            base[k + quarter] = {base[k].imag(), -base[k].real()};
        }
    }
    table.assign(n, {});
    for (std::size_t half = 1; half < n; half <<= 1) {
        const std::size_t stride = n / (2 * half);
        for (std::size_t k = 0; k < half; ++k) table[half + k] = base[k * stride];
    }
    table_size = n;
    return table;
}

// The index pairs that a transform of length n swaps into bit-reversed order, kept per thread
// for the last length like the twiddles.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bit_reversal(std::size_t n) {
    thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps;
    thread_local std::size_t swaps_size = 0;
    if (swaps_size == n) return swaps;
    swaps.clear();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) swaps.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
    }
    swaps_size = n;
    return swaps;
}

// In-place radix-2 transform of a power-of-two length; inverse when `inverse` (unscaled), with
// the conjugate twiddles.
void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (const auto& [i, j] : bit_reversal(n)) std::swap(a[i], a[j]);
    std::size_t half = 1;
    if (n >= 4) {
        // The first two stages at once: their twiddles are 1 and ∓i, which need no products.
        for (std::size_t i = 0; i < n; i += 4) {
            const std::complex<double> b0 = a[i] + a[i + 1], b1 = a[i] - a[i + 1];
            const std::complex<double> b2 = a[i + 2] + a[i + 3], d = a[i + 2] - a[i + 3];
            const std::complex<double> b3 = inverse ? std::complex<double>(-d.imag(), d.real())
                                                    : std::complex<double>(d.imag(), -d.real());
            a[i] = b0 + b2;
            a[i + 2] = b0 - b2;
            a[i + 1] = b1 + b3;
            a[i + 3] = b1 - b3;
        }
        half = 4;
    }
    const std::complex<double>* twiddle = twiddles(n).data();
    const double sign = inverse ? -1.0 : 1.0;
    for (; half < n; half <<= 1) {
        const std::complex<double>* stage = twiddle + half;
        for (std::size_t i = 0; i < n; i += 2 * half) {
            std::complex<double>* lo = a.data() + i;
            std::complex<double>* hi = lo + half;
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> w{stage[k].real(), sign * stage[k].imag()};
                const std::complex<double> u = lo[k];
                const std::complex<double> t = times(hi[k], w);
                lo[k] = u + t;
                hi[k] = u - t;
            }
        }
    }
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

// Transform length per block for a kernel of `taps`: long enough that the overlap wastes little
// of each block, short enough to stay in the first-level cache.
std::size_t block_length(std::size_t taps) {
    return std::max<std::size_t>(256, power_of_two_at_least(8 * taps));
}

enum class Convolution { direct, whole, blocks };

// The direct sum costs about n × (h + 1) multiply-adds (the symmetric pairs); a transform about
// (N / 2) log2 N butterflies, each some three times a multiply-add. One transform over the whole
// mirrored series needs N ≥ n + 2h; in blocks, one transform of the weights, then one forward and
// one inverse per two blocks of N − 2h outputs.
Convolution pick_convolution(std::size_t n, std::size_t h) {
    constexpr double kButterfly = 3.0;
    const double direct = static_cast<double>(n) * static_cast<double>(h + 1);
    const std::size_t whole_size = power_of_two_at_least(n + 2 * h);
    const double whole =
        kButterfly * 2.0 * static_cast<double>(whole_size / 2) * log2_of(whole_size);
    double blocks = std::numeric_limits<double>::infinity();
    const std::size_t size = block_length(2 * h + 1);
    if (size > 2 * h && size < whole_size) {
        const std::size_t per_block = size - 2 * h;
        const std::size_t count = (n + per_block - 1) / per_block;
        const double transforms = 1.0 + 2.0 * static_cast<double>((count + 1) / 2);
        blocks = kButterfly * transforms * static_cast<double>(size / 2) * log2_of(size);
    }
    if (direct <= whole && direct <= blocks) return Convolution::direct;
    return whole <= blocks ? Convolution::whole : Convolution::blocks;
}

// out[i] = Σ_k w[k + h] v[mirror(i + k)] for k = −h … h, through one transform of the mirrored
// series and of the weights. The weights are symmetric, so this correlation is a convolution.
void convolve_mirrored(std::span<const double> v, const std::vector<double>& w,
                       std::span<double> out) {
    const std::size_t n = v.size();
    const std::size_t h = w.size() / 2;
    const std::size_t extended = n + 2 * h;
    // Outputs 2h … 2h + n − 1 of the cyclic convolution read no index that wrapped around.
    const std::size_t size = power_of_two_at_least(extended);
    // The series in the real parts, the weights in the imaginary parts: one forward transform
    // gives both spectra.
    std::vector<std::complex<double>> a(size);
    for (std::size_t j = 0; j < extended; ++j)
        a[j].real(
            v[mirror_index(static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(h), n)]);
    for (std::size_t j = 0; j < w.size(); ++j) a[j].imag(w[j]);
    fft(a, false);
    std::vector<std::complex<double>> product(size);
    for (std::size_t k = 0; k < size; ++k) {
        const std::complex<double> x = a[k], y = std::conj(a[(size - k) & (size - 1)]);
        const std::complex<double> series = (x + y) * 0.5;
        const std::complex<double> weights = times(x - y, std::complex<double>(0, -0.5));
        product[k] = times(series, weights);
    }
    fft(product, true);
    const double scale = 1.0 / static_cast<double>(size);
    for (std::size_t i = 0; i < n; ++i) out[i] = product[i + 2 * h].real() * scale;
}

// The same sums for a long series under a much shorter window, block by block (overlap-save):
// each transform carries two blocks, one in the real and one in the imaginary parts, which the
// real weights keep apart.
void convolve_mirrored_blocks(std::span<const double> v, const std::vector<double>& w,
                              std::span<double> out) {
    const std::size_t n = v.size();
    const std::size_t h = w.size() / 2;
    const std::size_t size = block_length(w.size());
    const std::size_t per_block = size - 2 * h;
    const double scale = 1.0 / static_cast<double>(size);
    std::vector<std::complex<double>> kernel(size);
    for (std::size_t j = 0; j < w.size(); ++j) kernel[j] = w[j] * scale;
    fft(kernel, false);
    const auto sample = [&](std::size_t start, std::size_t j) {
        const auto at = static_cast<std::ptrdiff_t>(start + j) - static_cast<std::ptrdiff_t>(h);
        const auto nn = static_cast<std::ptrdiff_t>(n);
        return at >= 0 && at < nn ? v[static_cast<std::size_t>(at)] : v[mirror_index(at, n)];
    };
    std::vector<std::complex<double>> a(size);
    for (std::size_t first = 0; first < n; first += 2 * per_block) {
        const std::size_t second = first + per_block;
        for (std::size_t j = 0; j < size; ++j) {
            a[j] = {sample(first, j), second < n ? sample(second, j) : 0.0};
        }
        fft(a, false);
        for (std::size_t k = 0; k < size; ++k) a[k] = times(a[k], kernel[k]);
        fft(a, true);
        for (std::size_t q = 0; q < per_block && first + q < n; ++q)
            out[first + q] = a[q + 2 * h].real();
        for (std::size_t q = 0; q < per_block && second + q < n; ++q)
            out[second + q] = a[q + 2 * h].imag();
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

    switch (pick_convolution(n, h)) {
        case Convolution::whole:
            convolve_mirrored(v.first(n), weights, out);
            return;
        case Convolution::blocks:
            convolve_mirrored_blocks(v.first(n), weights, out);
            return;
        case Convolution::direct:
            break;
    }
    const auto hh = static_cast<std::ptrdiff_t>(h);
    const auto nn = static_cast<std::ptrdiff_t>(n);
    // Inside, where no index needs mirroring, a block of outputs is summed side by side so the
    // block's sums run in parallel lanes instead of waiting on one another. The weights are
    // symmetric: the two samples at ±k are added first and multiplied once.
    constexpr std::ptrdiff_t kBlock = 8;
    std::ptrdiff_t i = 0;
    for (; i < std::min(hh, nn); ++i)
        out[static_cast<std::size_t>(i)] = mirrored_sum(v, weights, i, n);
    const double centre = weights[h];
    for (; i + kBlock - 1 + hh < nn; i += kBlock) {
        std::array<double, kBlock> acc;
        const double* mid = v.data() + i;
        for (std::ptrdiff_t b = 0; b < kBlock; ++b)
            acc[static_cast<std::size_t>(b)] = centre * mid[b];
        for (std::ptrdiff_t k = 1; k <= hh; ++k) {
            const double w = weights[static_cast<std::size_t>(hh - k)];
            const double* lo = mid - k;
            const double* hi = mid + k;
            for (std::ptrdiff_t b = 0; b < kBlock; ++b)
                acc[static_cast<std::size_t>(b)] += w * (lo[b] + hi[b]);
        }
        std::copy(acc.begin(), acc.end(), out.begin() + i);
    }
    for (; i < nn; ++i) out[static_cast<std::size_t>(i)] = mirrored_sum(v, weights, i, n);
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
    SeriesPoints out;
    out.times.reserve(2 * buckets);
    out.values.reserve(2 * buckets);
    for (std::size_t start = 0; start < n; start += bucket) {
        const std::size_t end = std::min(n, start + bucket);
        std::size_t lo = start, hi = start;
        double lo_v = v[start], hi_v = v[start];
        for (std::size_t i = start + 1; i < end; ++i) {
            const double x = v[i];
            if (x < lo_v) {
                lo_v = x;
                lo = i;
            }
            if (x > hi_v) {
                hi_v = x;
                hi = i;
            }
        }
        const std::size_t a = std::min(lo, hi), b = std::max(lo, hi);
        out.times.push_back(t[a]);
        out.values.push_back(v[a]);
        out.times.push_back(t[b]);
        out.values.push_back(v[b]);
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
