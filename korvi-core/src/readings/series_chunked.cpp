#include "korvi/readings/series_chunked.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace korvi {

namespace {

// The samples of the pieces laid end to end, addressed by one index.
class Joined {
  public:
    explicit Joined(std::span<const SamplePiece> pieces) : pieces_(pieces) {
        starts_.reserve(pieces.size());
        for (const SamplePiece& p : pieces) {
            starts_.push_back(size_);
            size_ += std::min(p.times.size(), p.values.size());
        }
        // Pieces of one size but the last, as a recording's chunks are, are found by division.
        const std::size_t first = pieces.empty() ? 0 : size_of(0);
        uniform_ = first;
        for (std::size_t k = 1; k < pieces.size() && uniform_ != 0; ++k)
            if (size_of(k) != first && !(k + 1 == pieces.size() && size_of(k) < first))
                uniform_ = 0;
    }

    std::size_t size() const { return size_; }
    double time(std::size_t i) const {
        const auto [k, at] = locate(i);
        return pieces_[k].times[at];
    }
    double value(std::size_t i) const {
        const auto [k, at] = locate(i);
        return pieces_[k].values[at];
    }

    // Calls each(times, values, first index) for the stretches of [first, last) in order.
    template <class F>
    void each(std::size_t first, std::size_t last, F&& f) const {
        if (first >= last) return;
        auto [k, at] = locate(first);
        for (std::size_t i = first; i < last; ++k, at = 0) {
            const SamplePiece& p = pieces_[k];
            const std::size_t n = std::min(p.times.size(), p.values.size()) - at;
            const std::size_t len = std::min(n, last - i);
            if (len == 0) continue;
            f(p.times.subspan(at, len), p.values.subspan(at, len), i);
            i += len;
        }
    }

  private:
    // The piece holding sample i (the last of those starting at or before it, so empty pieces
    // are passed over) and i's place in it.
    std::pair<std::size_t, std::size_t> locate(std::size_t i) const {
        if (uniform_ != 0) return {i / uniform_, i % uniform_};
        const auto k = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin() - 1);
        return {k, i - starts_[k]};
    }

    std::size_t size_of(std::size_t k) const {
        return std::min(pieces_[k].times.size(), pieces_[k].values.size());
    }

    std::span<const SamplePiece> pieces_;
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
    std::size_t uniform_ = 0;  // the size of every piece but a shorter last one; 0: uneven
};

// The standard library's binary searches, probe for probe, so that even times out of order
// give the window the contiguous search gives.
std::size_t lower_bound_of(const Joined& s, double value) {
    std::size_t first = 0, len = s.size();
    while (len > 0) {
        const std::size_t half = len >> 1, mid = first + half;
        if (s.time(mid) < value) {
            first = mid + 1;
            len = len - half - 1;
        } else {
            len = half;
        }
    }
    return first;
}

std::size_t upper_bound_of(const Joined& s, std::size_t first, double value) {
    std::size_t len = s.size() - first;
    while (len > 0) {
        const std::size_t half = len >> 1, mid = first + half;
        if (value < s.time(mid)) {
            len = half;
        } else {
            first = mid + 1;
            len = len - half - 1;
        }
    }
    return first;
}

std::pair<std::size_t, std::size_t> window_of(const Joined& s,
                                              const std::optional<std::array<double, 2>>& range) {
    if (!range) return {0, s.size()};
    const double t0 = (*range)[0], t1 = (*range)[1];
    const double w = t1 - t0;
    if (!std::isfinite(w) || !(w > 0)) return {0, s.size()};
    const std::size_t first = lower_bound_of(s, t0 - w / 2);
    return {first, upper_bound_of(s, first, t1 + w / 2)};
}

// Calls each(times, values, index of the first, starts) for the stretches of [first, last) cut
// at both the pieces' ends and the ends of runs of `run` samples (starts: the stretch begins a
// run), then done() after each run, the last one included even when short. One walk over the
// pieces, so a run costs no search of its own.
template <class Each, class Done>
void for_each_run(const Joined& s, std::size_t first, std::size_t last, std::size_t run,
                  Each&& each, Done&& done) {
    std::size_t left = 0;  // samples still to come in the current run
    s.each(first, last, [&](std::span<const double> t, std::span<const double> v, std::size_t at) {
        while (!t.empty()) {
            const bool starts = left == 0;
            if (starts) left = run;
            const std::size_t len = std::min(left, t.size());
            each(t.first(len), v.first(len), at, starts);
            left -= len;
            if (left == 0) done();
            t = t.subspan(len);
            v = v.subspan(len);
            at += len;
        }
    });
    if (left > 0) done();
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Running extremes of a bucket, with their indices into the stretch being scanned (kNone: found
// in an earlier stretch).
struct Extremes {
    double low, high;
    std::size_t lo, hi;
};

// The extremes after v[from…]. Kept out of line: inlined into the walk over the pieces, GCC
// keeps the running extremes on the stack and the scan runs at a third of the speed.
[[gnu::noinline]] Extremes scan_extremes(std::span<const double> v, std::size_t from, Extremes e) {
    double low = e.low, high = e.high;
    std::size_t lo = e.lo, hi = e.hi;
    for (std::size_t i = from; i < v.size(); ++i) {
        const double x = v[i];
        if (x < low) {
            low = x;
            lo = i;
        }
        if (x > high) {
            high = x;
            hi = i;
        }
    }
    return {low, high, lo, hi};
}

// The extremes of each whole bucket of a stretch, as decimate_min_max takes them. Out of line
// for the same reason as the scan.
[[gnu::noinline]] void append_buckets(std::span<const double> t, std::span<const double> v,
                                      std::size_t bucket, SeriesPoints& out) {
    for (std::size_t start = 0; start < v.size(); start += bucket) {
        const auto [low, high, lo, hi] =
            scan_extremes(v.first(start + bucket), start + 1, {v[start], v[start], start, start});
        const std::size_t a = std::min(lo, hi), b = std::max(lo, hi);
        out.times.push_back(t[a]);
        out.values.push_back(v[a]);
        out.times.push_back(t[b]);
        out.values.push_back(v[b]);
    }
}

// Min and max of each bucket of [first, last), as decimate_min_max keeps them.
SeriesPoints decimate(const Joined& s, std::size_t first, std::size_t last, std::size_t points) {
    const std::size_t n = last - first;
    SeriesPoints out;
    if (n <= points) {
        out.times.reserve(n);
        out.values.reserve(n);
        s.each(first, last, [&](std::span<const double> t, std::span<const double> v, std::size_t) {
            out.times.insert(out.times.end(), t.begin(), t.end());
            out.values.insert(out.values.end(), v.begin(), v.end());
        });
        return out;
    }
    const std::size_t divisor = std::max<std::size_t>(1, points / 2);
    const std::size_t bucket = std::max<std::size_t>(2, (n + divisor - 1) / divisor);
    const std::size_t buckets = (n + bucket - 1) / bucket;
    out.times.reserve(2 * buckets);
    out.values.reserve(2 * buckets);
    // The bucket that runs on from one stretch into the next: its extremes with their indices
    // and samples, taken when they are found.
    std::size_t left = 0;  // its samples still to come
    std::size_t lo = 0, hi = 0;
    double lo_t = 0, lo_v = 0, hi_t = 0, hi_v = 0;
    const auto take = [&](std::span<const double> t, std::size_t at, const Extremes& e) {
        if (e.lo != kNone) {
            lo = at + e.lo;
            lo_t = t[e.lo];
        }
        if (e.hi != kNone) {
            hi = at + e.hi;
            hi_t = t[e.hi];
        }
        lo_v = e.low;
        hi_v = e.high;
    };
    const auto emit = [&] {
        const bool low_first = lo <= hi;
        out.times.push_back(low_first ? lo_t : hi_t);
        out.values.push_back(low_first ? lo_v : hi_v);
        out.times.push_back(low_first ? hi_t : lo_t);
        out.values.push_back(low_first ? hi_v : lo_v);
    };
    s.each(first, last, [&](std::span<const double> t, std::span<const double> v, std::size_t at) {
        std::size_t i = 0;
        if (left > 0) {
            i = std::min(left, t.size());
            take(t, at, scan_extremes(v.first(i), 0, {lo_v, hi_v, kNone, kNone}));
            left -= i;
            if (left == 0) emit();
        }
        const std::size_t whole = (t.size() - i) / bucket * bucket;
        append_buckets(t.subspan(i, whole), v.subspan(i, whole), bucket, out);
        i += whole;
        if (i < t.size()) {
            take(t.subspan(i), at + i, scan_extremes(v.subspan(i), 1, {v[i], v[i], 0, 0}));
            left = bucket - (t.size() - i);
        }
    });
    if (left > 0) emit();
    return out;
}

// The means of consecutive runs of `chunk` samples of [first, last), each summed in order.
SeriesPoints chunk_means(const Joined& s, std::size_t first, std::size_t last, std::size_t chunk) {
    SeriesPoints reduced;
    const std::size_t count = (last - first + chunk - 1) / chunk;
    reduced.times.reserve(count);
    reduced.values.reserve(count);
    double st = 0, sv = 0;
    std::size_t len = 0;
    for_each_run(
        s, first, last, chunk,
        [&](std::span<const double> t, std::span<const double> v, std::size_t, bool) {
            double sum_t = st, sum_v = sv;  // the same additions, kept in registers
            for (std::size_t i = 0; i < t.size(); ++i) {
                sum_t += t[i];
                sum_v += v[i];
            }
            st = sum_t;
            sv = sum_v;
            len += t.size();
        },
        [&] {
            reduced.times.push_back(st / static_cast<double>(len));
            reduced.values.push_back(sv / static_cast<double>(len));
            st = sv = 0;
            len = 0;
        });
    return reduced;
}

// Room for a gathered window that lives on between calls, as the smoothing's own buffer does;
// far shorter windows than the last one give the memory back. Not cleared: every value is
// written before it is read.
double* gather_room(std::size_t n) {
    thread_local std::unique_ptr<double[]> room;
    thread_local std::size_t size = 0;
    if (size < n || size > 4 * n + 4096) {
        room.reset();
        room = std::make_unique_for_overwrite<double[]>(n);
        size = n;
    }
    return room.get();
}

// The values of a window of the pieces, copied into one array as the smoothing reaches them, so
// that reading each piece from memory overlaps with the smoothing of the ones before it.
class GatheredValues final : public PendingValues {
  public:
    GatheredValues(const Joined& s, std::size_t first, double* into)
        : s_(s), first_(first), into_(into) {}

    void fill(std::size_t end) override {
        if (end <= done_) return;
        s_.each(first_ + done_, first_ + end,
                [&](std::span<const double>, std::span<const double> v, std::size_t at) {
                    std::copy(v.begin(), v.end(), into_ + (at - first_));
                });
        done_ = end;
    }

    void locate(std::size_t first, std::size_t last,
                std::vector<std::span<const double>>& out) const override {
        s_.each(first_ + first, first_ + last,
                [&](std::span<const double>, std::span<const double> v, std::size_t) {
                    out.push_back(v);
                });
    }

  private:
    const Joined& s_;
    std::size_t first_;
    double* into_;
    std::size_t done_ = 0;
};

// The window reduced and smoothed as reduce_and_smooth does it: the same rule for when the
// chunk reduction applies, over the pieces; a window it does not apply to is gathered.
SeriesPoints reduce_and_smooth_pieces(const Joined& s, std::size_t first, std::size_t last,
                                      double average_seconds, std::size_t points) {
    const std::size_t n = last - first;
    if (n < 2 || !(average_seconds > 0)) return decimate(s, first, last, points);
    const std::size_t chunk = n / (std::max<std::size_t>(points, 1) * 4);
    const double span = s.time(last - 1) - s.time(first);
    const double per_span = span > 0 ? static_cast<double>(n - 1) / span * average_seconds : 0;
    if (chunk > 1 && per_span / static_cast<double>(chunk) >= 8) {
        const SeriesPoints reduced = chunk_means(s, first, last, chunk);
        const SeriesPoints smooth = smooth_series(reduced.times, reduced.values, average_seconds);
        return decimate_min_max(reduced.times, smooth.values, points);
    }
    // Only the values are gathered: the smoothing reads them in long runs, and the times only
    // at the ends and at the points kept.
    double* values = gather_room(n);
    GatheredValues pending(s, first, values);
    return smooth_and_decimate(
        std::span<const double>(values, n), average_seconds, points,
        [&s, first](std::size_t i) { return s.time(first + i); }, &pending);
}

}  // namespace

bool append_series_reply(SeriesReply& reply, std::uint32_t channel,
                         std::span<const SamplePiece> pieces, const SeriesQuery& query,
                         const std::optional<HeldSamples>& held) {
    const Joined samples(pieces);
    if (auto from = following_held(query, held, samples.size(),
                                   [&](std::size_t i) { return samples.time(i); }))
        return append_series_points(reply, channel,
                                    decimate(samples, *from, samples.size(), samples.size()), true);
    const auto [first, last] = window_of(samples, query.range);
    const auto points = reduce_and_smooth_pieces(samples, first, last, query.average_seconds,
                                                 std::min(query.points, kMaxSeriesPoints));
    return append_series_points(reply, channel, points);
}

}  // namespace korvi
