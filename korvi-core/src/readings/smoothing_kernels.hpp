// The inner loops of smoothing: a transform whose butterflies work on four values at once, the
// weighted sums away from the ends, and the bucket scan. Each comes three times: for processors
// with AVX-512, whose transform works on eight values at once, for those with AVX2 and FMA, and
// for plain x86-64; the first the processor can run is taken.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace korvi::smoothing {

// Room for several arrays of n doubles that the kernels go through side by side, in one block
// aligned to a page. Each array starts at its own offset within a page, from the given slot on:
// with power-of-two lengths, arrays in blocks of their own would all start at the same offset,
// and a load from one would wait on a store to another 4 KiB away as if it were the same
// address. Slots 0 to 6 are apart; whoever holds arrays read together picks different ones.
class Arrays {
  public:
    // The first of `count` arrays, starting at `slot`; the room is kept for the next call.
    double* take(std::size_t n, std::size_t count, std::size_t slot);
    // Array j of the last take.
    double* operator[](std::size_t j) const { return first_ + j * stride_; }
    void release();

  private:
    struct Free {
        void operator()(double* p) const;
    };
    std::unique_ptr<double, Free> data_;
    std::size_t size_ = 0, stride_ = 0;
    double* first_ = nullptr;
};

// The slots in use: a transform's working arrays and its zero input (three), the kernel's
// spectrum with the room it is made in (two), a plan's lane turns (two). Rooms whose offset
// matters to nothing (a run of sums, a reduced series, which the transform reads from wherever
// a block starts) take the first.
constexpr std::size_t kWorkSlot = 0;
constexpr std::size_t kSpectrumSlot = 3;
constexpr std::size_t kLaneSlot = 5;

// Tables of one transform length n (a power of two, at least 64), made by make_plan.
struct Plan {
    std::size_t n = 0;
    // Twiddles of the quarter-length transforms, stage by stage: entry half + k is
    // e^(−2πik/(2 half)).
    const double* stage_re = nullptr;
    const double* stage_im = nullptr;
    // Entry half + k is e^(−2πi 3k/(2 half)): the third twiddle of a transform of length four.
    const double* stage3_re = nullptr;
    const double* stage3_im = nullptr;
    // The turns that combine the four parts of each position of the quarter-length result, by
    // groups of eight positions: for lanes 1, 2 and 3 in turn (lane 0's is 1), the eight
    // positions' turns side by side, 24 values a group.
    const double* lane_re = nullptr;
    const double* lane_im = nullptr;
};

// The extremes of a scan so far and where they were first met.
struct Extremes {
    double lo = 0, hi = 0;
    std::size_t lo_at = 0, hi_at = 0;
};

struct Kernels {
    // Forward transform of n values held as separate real and imaginary arrays, read from
    // (from_re, from_im), which may be (re, im) themselves, into (re, im); the result comes in
    // an order of its own, which only convolve needs to understand.
    void (*forward)(const double* from_re, const double* from_im, double* re, double* im,
                    const Plan& plan);
    // The cyclic convolution, times n, of the input (read as forward reads it) with values whose
    // forward transform is real, given as `spectrum`: the product of the two transforms,
    // transformed back, with the inner passes of both transforms made in one. On the way it
    // asks for the values of the `ahead_count` stretches at `ahead` to be fetched into the
    // cache.
    void (*convolve)(const double* from_re, const double* from_im, double* re, double* im,
                     const double* spectrum, const Plan& plan, const std::span<const double>* ahead,
                     std::size_t ahead_count);
    // out[i − first] = half_weights[0] v[i] + Σ_{k=1..h} half_weights[k] (v[i − k] + v[i + k])
    // for i in [first, last); every index read must lie inside v.
    void (*inside_sums)(const double* v, const double* half_weights, std::size_t h,
                        std::size_t first, std::size_t last, double* out);
    // Continues a scan for the extremes over v[0 .. n), whose indices begin at `first`: a value
    // replaces an extreme only when strictly beyond it, so the first of equal values stays and
    // a NaN never replaces anything.
    void (*scan)(const double* v, std::size_t n, std::size_t first, Extremes& e);
    // The extremes of each of `count` buckets (a multiple of four) of `bucket` values (at least
    // four), one after the other from v, into out[0 .. count), with indices from each bucket's
    // own start: as scan finds them in a bucket when started from its first value.
    void (*scan_buckets)(const double* v, std::size_t count, std::size_t bucket, Extremes* out);
};

// The tables for length n, kept per thread for the few lengths in use.
const Plan& plan(std::size_t n);
// Drops the kept tables for length n, if any; references to them become invalid.
void forget_plan(std::size_t n);

// The sets of kernels, from the one every x86-64 can run to the widest.
enum class Width { portable, four, eight };

// The widest set this processor can run.
Width widest();

// The widest set this processor can run, no wider than the limit.
const Kernels& kernels();

// Tests run narrower kernels on a processor that has wider ones; the limit starts at eight.
void limit_width(Width widest);

}  // namespace korvi::smoothing
