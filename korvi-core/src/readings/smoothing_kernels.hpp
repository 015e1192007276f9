// The inner loops of smoothing: a transform whose butterflies work on four values at once, the
// weighted sums away from the ends, and the bucket scan. Each comes twice, for processors with
// AVX2 and FMA and for plain x86-64, and the first is taken where the processor has them.
#pragma once

#include <cstddef>

namespace korvi::smoothing {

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
    // Per position of the quarter-length result, the turns that combine its four parts.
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
    // transformed back, with the inner passes of both transforms made in one.
    void (*convolve)(const double* from_re, const double* from_im, double* re, double* im,
                     const double* spectrum, const Plan& plan);
    // out[i − first] = half_weights[0] v[i] + Σ_{k=1..h} half_weights[k] (v[i − k] + v[i + k])
    // for i in [first, last); every index read must lie inside v.
    void (*inside_sums)(const double* v, const double* half_weights, std::size_t h,
                        std::size_t first, std::size_t last, double* out);
    // Continues a scan for the extremes over v[0 .. n), whose indices begin at `first`: a value
    // replaces an extreme only when strictly beyond it, so the first of equal values stays and
    // a NaN never replaces anything.
    void (*scan)(const double* v, std::size_t n, std::size_t first, Extremes& e);
};

// The tables for length n, kept per thread for the few lengths in use.
const Plan& plan(std::size_t n);
// Drops the kept tables for length n, if any; references to them become invalid.
void forget_plan(std::size_t n);

// The kernels for this processor, or the portable ones while they are forced.
const Kernels& kernels();

// Tests run the portable kernels on a processor that has the faster ones.
void force_portable(bool portable);

}  // namespace korvi::smoothing
