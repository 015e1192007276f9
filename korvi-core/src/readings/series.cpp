#include "korvi/readings/series.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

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
    // One fold at most, the usual case, without a division.
    const auto nn = static_cast<std::ptrdiff_t>(n);
    if (i >= 0 && i < nn) return static_cast<std::size_t>(i);
    if (i < 0 && i > -nn) return static_cast<std::size_t>(-i);
    if (i >= nn && i < 2 * nn - 1) return static_cast<std::size_t>(2 * (nn - 1) - i);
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

// Where smoothed values go, a run of consecutive ones at a time, in index order.
class Sink {
  public:
    virtual void put(const double* values, std::size_t count) = 0;

  protected:
    ~Sink() = default;
};

// The values kept in full.
class KeepAll final : public Sink {
  public:
    explicit KeepAll(std::span<double> out) : out_(out) {}
    void put(const double* values, std::size_t count) override {
        std::copy(values, values + count, out_.begin() + static_cast<std::ptrdiff_t>(done_));
        done_ += count;
    }

  private:
    std::span<double> out_;
    std::size_t done_ = 0;
};

// Only each bucket's extremes: the smoothed series never has to be held. For every bucket the
// index of its first minimum and of its first maximum, in index order, with their values.
class BucketExtremes final : public Sink {
  public:
    BucketExtremes(std::size_t n, std::size_t bucket) : n_(n), bucket_(bucket) {
        const std::size_t buckets = (n + bucket - 1) / bucket;
        picks_.reserve(2 * buckets);
        values_.reserve(2 * buckets);
    }
    // Everything it calls is built into it: left as calls, a bucket's appends cost a few
    // percent of a query for thousands of points.
    __attribute__((flatten)) void put(const double* values, std::size_t count) override {
        while (count > 0) {
            if (left_ == 0) {
                // Short buckets go four at a time, one in each lane, where four or more lie
                // whole in the run.
                if (bucket_ >= 4 && bucket_ <= kLaneBucket) {
                    const std::size_t whole =
                        std::min(whole_.size(), std::min(count, n_ - next_) / bucket_ / 4 * 4);
                    if (whole > 0) {
                        scan_buckets_(values, whole, bucket_, whole_.data());
                        for (std::size_t b = 0; b < whole; ++b) {
                            const smoothing::Extremes& e = whole_[b];
                            add_bucket({e.lo, e.hi, next_ + e.lo_at, next_ + e.hi_at});
                            next_ += bucket_;
                        }
                        values += whole * bucket_;
                        count -= whole * bucket_;
                        continue;
                    }
                }
                current_ = {values[0], values[0], next_, next_};
                left_ = std::min(bucket_, n_ - next_);
            }
            const std::size_t take = std::min(count, left_);
            // Short pieces are not worth the call.
            if (take < 16) {
                for (std::size_t i = 0; i < take; ++i) {
                    if (values[i] < current_.lo) {
                        current_.lo = values[i];
                        current_.lo_at = next_ + i;
                    }
                    if (values[i] > current_.hi) {
                        current_.hi = values[i];
                        current_.hi_at = next_ + i;
                    }
                }
            } else {
                scan_(values, take, next_, current_);
            }
            next_ += take;
            values += take;
            count -= take;
            left_ -= take;
            if (left_ == 0) add_bucket(current_);
        }
    }
    // The picked points with their times; the times are read only now, all in one loop of
    // independent loads, so that their cache misses overlap.
    template <class TimeOf>
    SeriesPoints points(const TimeOf& time_of) && {
        SeriesPoints out;
        out.times.resize(picks_.size());
        for (std::size_t k = 0; k < picks_.size(); ++k) out.times[k] = time_of(picks_[k]);
        out.values = std::move(values_);
        return out;
    }

  private:
    // Buckets up to this length are scanned four at a time; in longer ones the merging of the
    // lanes at the end of a scan costs less than the four-at-a-time scan's transposes.
    static constexpr std::size_t kLaneBucket = 256;

    // A bucket's extremes, in index order.
    void add_bucket(const smoothing::Extremes& e) {
        const bool low_first = e.lo_at <= e.hi_at;
        picks_.push_back(low_first ? e.lo_at : e.hi_at);
        values_.push_back(low_first ? e.lo : e.hi);
        picks_.push_back(low_first ? e.hi_at : e.lo_at);
        values_.push_back(low_first ? e.hi : e.lo);
    }

    decltype(smoothing::Kernels::scan) scan_ = smoothing::kernels().scan;
    decltype(smoothing::Kernels::scan_buckets) scan_buckets_ = smoothing::kernels().scan_buckets;
    std::size_t n_, bucket_, next_ = 0, left_ = 0;
    smoothing::Extremes current_;
    std::array<smoothing::Extremes, 64> whole_;
    std::vector<std::size_t> picks_;
    std::vector<double> values_;
};

// Measured costs, in one unit: a pair of the direct sum for one output, and one forward and
// inverse transform (overlap-save carries two blocks in each) per value, by the transform's
// length from 64 on; longer transforms than the table's last cost a little more per doubling.
// They were taken on whole recordings, read from memory as a query reads them, with the eight-
// wide kernels: past the second-level cache a transform costs much more per value than its
// length alone tells, and the shortest ones pay for the work around each transform.
constexpr double kDirectPair = 0.3;
constexpr std::array<double, 13> kTransformPerValue{8.2, 6.7, 6.0, 5.6, 4.6, 4.9, 5.3,
                                                    6.0, 6.6, 7.6, 9.3, 9.9, 11.5};
constexpr std::size_t kMinTransform = 64;
// Transforms from this length on read copies of their blocks (see convolve_mirrored).
constexpr std::size_t kCopiedTransform = std::size_t{1} << 15;
// Longer transforms than this keep no tables or buffers between calls.
constexpr std::size_t kKeptTransform = std::size_t{1} << 17;

double transform_cost(std::size_t size) {
    std::size_t at = 0;
    for (std::size_t s = kMinTransform; s < size; s <<= 1) ++at;
    const double per_value =
        at < kTransformPerValue.size()
            ? kTransformPerValue[at]
            : kTransformPerValue.back() +
                  1.5 * static_cast<double>(at + 1 - kTransformPerValue.size());
    return per_value * static_cast<double>(size);
}

// The shortest transform whose two blocks hold `outputs` values with a kernel of 2h + 1 taps.
std::size_t shortest_transform(std::size_t outputs, std::size_t h) {
    std::size_t size = std::max(kMinTransform, power_of_two_at_least(2 * h + 2));
    while (2 * (size - 2 * h) < outputs) size <<= 1;
    return size;
}

// The transform length for overlap-save with a kernel of 2h + 1 taps over n outputs, or 0 when
// the direct sum costs less. The outputs that do not fill a whole transform of that length go
// through the shortest one that holds them (convolve_mirrored does the same).
std::size_t pick_transform(std::size_t n, std::size_t h) {
    double best = static_cast<double>(n) * static_cast<double>(h + 1) * kDirectPair;
    std::size_t best_size = 0;
    // No bound but the one below: a window of any width gets a transform, never a direct sum
    // of n × h products.
    for (std::size_t size = std::max(kMinTransform, power_of_two_at_least(2 * h + 2));;
         size <<= 1) {
        const std::size_t per_pair = 2 * (size - 2 * h);
        const std::size_t whole = n / per_pair, rest = n % per_pair;
        double cost = static_cast<double>(whole) * transform_cost(size);
        if (rest > 0) cost += transform_cost(shortest_transform(rest, h));
        if (cost < best) {
            best = cost;
            best_size = size;
        }
        // Longer transforms only pay once the series fits into one of them.
        if (whole == 0) break;
    }
    return best_size;
}

// The weights' spectrum at one transform length, scaled by 1 / N so that the inverse needs no
// scaling; kept per thread for the last two lengths and windows, which every channel of a
// query and every block share (the last blocks of a series may take a shorter transform).
struct KernelSpectrum {
    std::size_t size = 0, m = 0;
    smoothing::Arrays room;
    const double* real = nullptr;
};

std::array<KernelSpectrum, 2>& kept_spectra() {
    thread_local std::array<KernelSpectrum, 2> k;
    return k;
}

const double* kernel_spectrum(std::size_t size, std::size_t m, const std::vector<double>& w) {
    auto& kept = kept_spectra();
    for (const auto& k : kept)
        if (k.size == size && k.m == m) return k.real;
    // The one made before the last gives way, and the new one goes first; the swap moves
    // their rooms, not the values, so the other one's values stay where they were.
    std::swap(kept[0], kept[1]);
    KernelSpectrum& k = kept[0];
    double* re = k.room.take(size, 2, smoothing::kSpectrumSlot);
    double* im = k.room[1];
    std::fill(re, re + size, 0.0);
    std::fill(im, im + size, 0.0);
    // Centred on index 0 (the offsets below 0 at the end, cyclically), the symmetric weights
    // have a real spectrum: the imaginary parts left are rounding, and only the real ones are
    // kept.
    const double scale = 1.0 / static_cast<double>(size);
    const std::size_t h = w.size() / 2;
    for (std::size_t j = 0; j <= h; ++j) re[j] = w[h + j] * scale;
    for (std::size_t j = 1; j <= h; ++j) re[size - j] = w[h - j] * scale;
    smoothing::kernels().forward(re, im, re, im, smoothing::plan(size));
    k.size = size;
    k.m = m;
    k.real = re;
    return re;
}

// out[i] = Σ_k w[k + h] v[mirror(i + k)] for k = −h … h, block by block (overlap-save): each
// transform carries two blocks, one in the real and one in the imaginary parts, which the real
// weights keep apart. The weights are symmetric, so this correlation is a convolution. The
// outputs left over after the whole transforms of length `size` go through the shortest
// transform that holds them.
void convolve_mirrored(std::span<const double> v, const std::vector<double>& w, std::size_t m,
                       std::size_t size, Sink& out, PendingValues* pending) {
    const std::size_t n = v.size();
    const std::size_t h = w.size() / 2;
    const auto& kernels = smoothing::kernels();
    thread_local smoothing::Arrays room;
    double* re = room.take(size, 3, smoothing::kWorkSlot);
    double* im = room[1];
    double* zeros = room[2];
    bool zeros_filled = false;
    // Where the next pair's inputs lie.
    thread_local std::vector<std::span<const double>> ahead;
    // The block's `len` inputs from v[start − h] on: read where they lie when no index needs
    // mirroring, else gathered with the mirrored ones. Transforms too long for the second-level
    // cache read a copy all the same: one pass in order, which the processor fetches ahead by
    // itself, costs less than their first pass reading eight streams of the inputs from memory.
    const auto nn = static_cast<std::ptrdiff_t>(n);
    const auto input = [&](double* into, std::size_t start, std::size_t length) -> const double* {
        const auto len = static_cast<std::ptrdiff_t>(length);
        const auto from = static_cast<std::ptrdiff_t>(start) - static_cast<std::ptrdiff_t>(h);
        if (length < kCopiedTransform && from >= 0 && from + len <= nn) return v.data() + from;
        const std::ptrdiff_t inside_lo = std::clamp<std::ptrdiff_t>(-from, 0, len);
        const std::ptrdiff_t inside_hi = std::clamp<std::ptrdiff_t>(nn - from, inside_lo, len);
        for (std::ptrdiff_t j = 0; j < inside_lo; ++j) into[j] = v[mirror_index(from + j, n)];
        std::copy(v.begin() + (from + inside_lo), v.begin() + (from + inside_hi), into + inside_lo);
        for (std::ptrdiff_t j = inside_hi; j < len; ++j) into[j] = v[mirror_index(from + j, n)];
        return into;
    };
    for (std::size_t first = 0; first < n;) {
        const std::size_t left = n - first;
        const std::size_t length = left < 2 * (size - 2 * h) ? shortest_transform(left, h) : size;
        const std::size_t per_block = length - 2 * h;
        const std::size_t second = first + per_block;
        const double* spectrum = kernel_spectrum(length, m, w);
        // Both blocks' inputs, mirrored ones included, lie below the second block's end.
        if (pending) pending->fill(std::min(n, first + 2 * per_block + h));
        const double* from_re = input(re, first, length);
        const double* from_im;
        if (second < n) {
            from_im = input(im, second, length);
        } else {
            if (!zeros_filled) {
                std::fill(zeros, zeros + size, 0.0);
                zeros_filled = true;
            }
            from_im = zeros;
        }
        // The transform reads its inputs in several streams at once and a new pair's from pages
        // it has not touched, which the processor does not fetch ahead by itself: the next
        // pair's inputs are asked for while this pair is transformed.
        ahead.clear();
        if (const std::size_t next = first + 2 * per_block; next < n) {
            const std::size_t from = next > h ? next - h : 0;
            const std::size_t to = std::min(n, next + 2 * per_block + h);
            if (pending)
                pending->locate(from, to, ahead);
            else
                ahead.push_back(v.subspan(from, to - from));
        }
        kernels.convolve(from_re, from_im, re, im, spectrum, smoothing::plan(length), ahead.data(),
                         ahead.size());
        // With the weights centred, output i of the block lies at i + h: the first h and the
        // last h outputs of each transform are the ones that wrapped around.
        out.put(re + h, std::min(per_block, n - first));
        if (second < n) out.put(im + h, std::min(per_block, n - second));
        first += 2 * per_block;
    }
    // The tables and buffers of a rare, very long transform are not worth keeping for the
    // next query: they would hold tens of megabytes for the thread's life.
    if (size > kKeptTransform) {
        room.release();
        for (auto& k : kept_spectra()) {
            if (k.size > kKeptTransform) {
                smoothing::forget_plan(k.size);
                k.room.release();
                k.size = k.m = 0;
            }
        }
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

// The weights for offsets −h … h of a window of m samples (h = m / 2, σ = m / 4), summing to one;
// kept per thread for the last window, which every channel of a query shares.
const std::vector<double>& gaussian_weights(std::size_t m) {
    thread_local std::vector<double> weights;
    thread_local std::size_t weights_m = 0;
    if (weights_m == m) return weights;
    // A table far longer than the next one gives its memory back.
    if (weights.capacity() > 4 * (m + 1) + 4096) std::vector<double>().swap(weights);
    const std::size_t h = m / 2;
    const double sigma = static_cast<double>(m) / 4.0;
    weights.assign(2 * h + 1, 0.0);
    double sum = 0;
    for (std::size_t j = 0; j < weights.size(); ++j) {
        const double k = static_cast<double>(j) - static_cast<double>(h);
        weights[j] = std::exp(-0.5 * (k / sigma) * (k / sigma));
        sum += weights[j];
    }
    for (auto& w : weights) w /= sum;
    weights_m = m;
    return weights;
}

// The smoothed values alone, run by run into `out`, of a series from `first_time` to
// `last_time` (the times of its first and last samples; not read for fewer than two); the times
// are the caller's to keep.
void smooth_values(double first_time, double last_time, std::span<const double> v,
                   double average_seconds, Sink& out, PendingValues* pending) {
    const std::size_t n = v.size();
    const auto fill_all = [&] {
        if (pending) pending->fill(n);
    };
    const auto unchanged = [&] {
        fill_all();
        out.put(v.data(), n);
    };
    if (n < 2 || !(average_seconds > 0)) return unchanged();
    const double span = last_time - first_time;
    if (!(span > 0)) return unchanged();
    std::size_t m = saturating_count(average_seconds * static_cast<double>(n - 1) / span);
    // Past about twice the series length every output is the same blend of the whole series;
    // capping there keeps the weight table proportional to the data, not to the request.
    m = std::min(m, 2 * n - 1);
    if (m <= 1) return unchanged();
    const std::size_t h = m / 2;
    const std::vector<double>& weights = gaussian_weights(m);

    if (const std::size_t size = pick_transform(n, h); size != 0) {
        convolve_mirrored(v.first(n), weights, m, size, out, pending);
        return;
    }
    fill_all();
    // Away from the ends no index needs mirroring; there the symmetric weights let the two
    // samples at ±k be added first and multiplied once, several outputs at a time. The sums go
    // out in runs short enough to stay in the first-level cache.
    constexpr std::size_t kRun = 1024;
    thread_local smoothing::Arrays room;
    double* run = room.take(kRun, 1, smoothing::kWorkSlot);
    const std::size_t inside = n > 2 * h ? n - h : h;
    const auto edge = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to;) {
            const std::size_t count = std::min(kRun, to - i);
            for (std::size_t j = 0; j < count; ++j)
                run[j] = mirrored_sum(v, weights, static_cast<std::ptrdiff_t>(i + j), n);
            out.put(run, count);
            i += count;
        }
    };
    edge(0, std::min(h, n));
    const auto sums = smoothing::kernels().inside_sums;
    for (std::size_t i = h; i < inside; i += kRun) {
        const std::size_t last = std::min(inside, i + kRun);
        sums(v.data(), weights.data() + h, h, i, last, run);
        out.put(run, last - i);
    }
    edge(std::max(h, inside), n);
}

}  // namespace

namespace {

// Sample i's time read from a plain array of times.
auto times_in(std::span<const double> t) {
    return [t](std::size_t i) { return t[i]; };
}

// Every sample's time and smoothed value; the times come from time_of(i).
template <class TimeOf>
SeriesPoints smoothed_in_full(std::span<const double> v, double average_seconds,
                              const TimeOf& time_of, PendingValues* pending = nullptr) {
    const std::size_t n = v.size();
    SeriesPoints out{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) out.times[i] = time_of(i);
    KeepAll keep(out.values);
    smooth_values(n > 0 ? out.times.front() : 0, n > 0 ? out.times.back() : 0, v, average_seconds,
                  keep, pending);
    return out;
}

}  // namespace

SeriesPoints smooth_series(std::span<const double> t, std::span<const double> v,
                           double average_seconds) {
    const std::size_t n = std::min(t.size(), v.size());
    return smoothed_in_full(v.first(n), average_seconds, times_in(t));
}

namespace {

std::size_t bucket_size(std::size_t n, std::size_t points) {
    const std::size_t divisor = std::max<std::size_t>(1, points / 2);
    return std::max<std::size_t>(2, (n + divisor - 1) / divisor);
}

// Smoothed and then decimated; where decimation keeps fewer points than it is given, the
// smoothed values go straight into the bucket scan. The times come from time_of(i), read for
// the ends and the points kept.
template <class TimeOf>
SeriesPoints smooth_and_decimate_values(std::span<const double> v, double average_seconds,
                                        std::size_t points, const TimeOf& time_of,
                                        PendingValues* pending = nullptr) {
    const std::size_t n = v.size();
    if (n <= points) return smoothed_in_full(v, average_seconds, time_of, pending);
    BucketExtremes extremes(n, bucket_size(n, points));
    smooth_values(time_of(0), time_of(n - 1), v, average_seconds, extremes, pending);
    return std::move(extremes).points(time_of);
}

SeriesPoints smooth_and_decimate(std::span<const double> t, std::span<const double> v,
                                 double average_seconds, std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    return smooth_and_decimate_values(v.first(n), average_seconds, points, times_in(t));
}

}  // namespace

SeriesPoints smooth_and_decimate(std::span<const double> values, double average_seconds,
                                 std::size_t points,
                                 const std::function<double(std::size_t)>& time_of,
                                 PendingValues* pending) {
    return smooth_and_decimate_values(values, average_seconds, points, time_of, pending);
}

SeriesPoints decimate_min_max(std::span<const double> t, std::span<const double> v,
                              std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    if (n <= points) {
        return {{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)},
                {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)}};
    }
    BucketExtremes extremes(n, bucket_size(n, points));
    extremes.put(v.data(), n);
    return std::move(extremes).points(times_in(t));
}

SeriesPoints reduce_and_smooth(std::span<const double> t, std::span<const double> v,
                               double average_seconds, std::size_t points) {
    const std::size_t n = std::min(t.size(), v.size());
    t = t.first(n);
    v = v.first(n);
    if (n < 2 || !(average_seconds > 0)) return decimate_min_max(t, v, points);
    const std::size_t chunk = n / (std::max<std::size_t>(points, 1) * 4);
    if (chunk > 1 && samples_per_span(t, average_seconds) / static_cast<double>(chunk) >= 8) {
        // Kept between calls: every channel of a query is reduced to the same length.
        thread_local smoothing::Arrays room;
        const std::size_t count = (n + chunk - 1) / chunk;
        double* rt = room.take(count, 2, smoothing::kWorkSlot);
        double* rv = room[1];
        // Four chunks side by side, each summed in its own order: eight sums that do not wait
        // on one another.
        const std::size_t full = n / chunk;
        std::size_t c = 0;
        for (; c + 4 <= full; c += 4) {
            const double* t0 = t.data() + c * chunk;
            const double* v0 = v.data() + c * chunk;
            std::array<double, 4> st{}, sv{};
            for (std::size_t i = 0; i < chunk; ++i) {
                for (std::size_t k = 0; k < 4; ++k) {
                    st[k] += t0[k * chunk + i];
                    sv[k] += v0[k * chunk + i];
                }
            }
            for (std::size_t k = 0; k < 4; ++k) {
                rt[c + k] = st[k] / static_cast<double>(chunk);
                rv[c + k] = sv[k] / static_cast<double>(chunk);
            }
        }
        for (; c < count; ++c) {
            const std::size_t start = c * chunk, end = std::min(n, start + chunk);
            double st = 0, sv = 0;
            for (std::size_t i = start; i < end; ++i) {
                st += t[i];
                sv += v[i];
            }
            const auto len = static_cast<double>(end - start);
            rt[c] = st / len;
            rv[c] = sv / len;
        }
        const std::span<const double> reduced_times(rt, count), reduced_values(rv, count);
        return smooth_and_decimate(reduced_times, reduced_values, average_seconds, points);
    }
    return smooth_and_decimate(t, v, average_seconds, points);
}

std::optional<std::size_t> following_held(const SeriesQuery& query,
                                          const std::optional<HeldSamples>& held, std::size_t n,
                                          const std::function<double(std::size_t)>& time_of) {
    if (!held || query.range || query.average_seconds > 0) return std::nullopt;
    if (n > std::min(query.points, kMaxSeriesPoints) || held->count > n) return std::nullopt;
    if (held->count > 0 && !(time_of(held->count - 1) == held->last_time)) return std::nullopt;
    return held->count;
}

bool append_series_points(SeriesReply& reply, std::uint32_t channel, const SeriesPoints& points,
                          bool following) {
    if (reply.size() + 2 + 2 * points.times.size() > kMaxSeriesReplyValues) return false;
    const auto n = static_cast<double>(points.times.size());
    reply.push_back(static_cast<double>(channel));
    reply.push_back(following ? -(n + 1) : n);
    reply.insert(reply.end(), points.times.begin(), points.times.end());
    reply.insert(reply.end(), points.values.begin(), points.values.end());
    return true;
}

bool append_series_reply(SeriesReply& reply, std::uint32_t channel, std::span<const double> times,
                         std::span<const double> values, const SeriesQuery& query,
                         const std::optional<HeldSamples>& held) {
    const std::size_t n = std::min(times.size(), values.size());
    if (auto from = following_held(query, held, n, [&](std::size_t i) { return times[i]; }))
        return append_series_points(
            reply, channel,
            decimate_min_max(times.subspan(*from, n - *from), values.subspan(*from, n - *from), n),
            true);
    auto [first, last] = series_window(times.first(n), query.range);
    auto points =
        reduce_and_smooth(times.subspan(first, last - first), values.subspan(first, last - first),
                          query.average_seconds, std::min(query.points, kMaxSeriesPoints));
    return append_series_points(reply, channel, points);
}

}  // namespace korvi
