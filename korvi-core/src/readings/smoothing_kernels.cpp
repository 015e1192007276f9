#include "readings/smoothing_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace korvi::smoothing {

// Vectors passed between the kernels' own inline helpers change size with the target; nothing
// outside this file sees them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace avx2 {
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#include "readings/smoothing_kernels_body.hpp"
#pragma clang attribute pop
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include "readings/smoothing_kernels_body.hpp"
#pragma GCC pop_options
#endif
}  // namespace avx2

namespace avx512 {
// The compiler's own AVX-512 intrinsics start from vectors they leave undefined on purpose (the
// lanes an insert or a permutation then fills), which it takes for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KORVI_WIDE_PASSES
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx2,fma"))), \
                             apply_to = function)
#include "readings/smoothing_kernels_body.hpp"
#pragma clang attribute pop
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2,fma")
#include "readings/smoothing_kernels_body.hpp"
#pragma GCC pop_options
#endif
#undef KORVI_WIDE_PASSES
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}  // namespace avx512

namespace portable {
#include "readings/smoothing_kernels_body.hpp"
}  // namespace portable

namespace {

constexpr std::align_val_t kPage{4096};
constexpr std::size_t kPageDoubles = 512;
// Nine cache lines: seven slots fall at different offsets of a page.
constexpr std::size_t kStagger = 72;

}  // namespace

double* Arrays::take(std::size_t n, std::size_t count, std::size_t slot) {
    // Each stride a whole number of cache lines and, for lengths that fill pages, one stagger
    // past them.
    const std::size_t stride = (n + 7) / 8 * 8 + kStagger;
    const std::size_t need = (slot * kStagger) % kPageDoubles + count * stride;
    if (need > size_) {
        data_.reset(static_cast<double*>(::operator new[](need * sizeof(double), kPage)));
        size_ = need;
    }
    stride_ = stride;
    first_ = data_.get() + (slot * kStagger) % kPageDoubles;
    return first_;
}

void Arrays::release() {
    data_.reset();
    size_ = stride_ = 0;
    first_ = nullptr;
}

void Arrays::Free::operator()(double* p) const {
    ::operator delete[](p, kPage);
}

namespace {

constexpr Kernels kAvx512{avx512::forward, avx512::convolve, avx512::inside_sums, avx512::scan,
                          avx512::scan_buckets};
constexpr Kernels kAvx2{avx2::forward, avx2::convolve, avx2::inside_sums, avx2::scan,
                        avx2::scan_buckets};
constexpr Kernels kPortable{portable::forward, portable::convolve, portable::inside_sums,
                            portable::scan, portable::scan_buckets};

std::atomic<Width> width_limit{Width::eight};

struct OwnedPlan {
    Plan plan;
    std::vector<double> stage_re, stage_im, stage3_re, stage3_im;
    // The lane turns are read with the transform's own arrays and the kernel's spectrum.
    Arrays lanes;
};

std::size_t bit_reverse(std::size_t x, std::size_t bits) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// Each twiddle comes from the exact angle of its own index rather than a running product, so
// the error stays at rounding level however long the transform.
std::unique_ptr<OwnedPlan> make_plan(std::size_t n) {
    auto p = std::make_unique<OwnedPlan>();
    const std::size_t m = n / 4;
    p->stage_re.assign(m, 0);
    p->stage_im.assign(m, 0);
    p->stage3_re.assign(m, 0);
    p->stage3_im.assign(m, 0);
    for (std::size_t half = 1; half < m; half <<= 1) {
        for (std::size_t k = 0; k < half; ++k) {
            const double angle =
                -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            p->stage_re[half + k] = std::cos(angle);
            p->stage_im[half + k] = std::sin(angle);
            const double angle3 =
                -std::numbers::pi * static_cast<double>(3 * k) / static_cast<double>(half);
            p->stage3_re[half + k] = std::cos(angle3);
            p->stage3_im[half + k] = std::sin(angle3);
        }
    }
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < m) ++bits;
    double* lane_re = p->lanes.take(3 * m, 2, kLaneSlot);
    double* lane_im = p->lanes[1];
    for (std::size_t pos = 0; pos < m; ++pos) {
        const std::size_t k = bit_reverse(pos, bits);
        for (std::size_t l = 1; l < 4; ++l) {
            // l k < n: the angle stays within one turn.
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>(l * k) / static_cast<double>(n);
            const std::size_t at = 3 * (pos - pos % 8) + 8 * (l - 1) + pos % 8;
            lane_re[at] = std::cos(angle);
            lane_im[at] = std::sin(angle);
        }
    }
    p->plan = {n,
               p->stage_re.data(),
               p->stage_im.data(),
               p->stage3_re.data(),
               p->stage3_im.data(),
               lane_re,
               lane_im};
    return p;
}

}  // namespace

namespace {

std::vector<std::unique_ptr<OwnedPlan>>& kept_plans() {
    thread_local std::vector<std::unique_ptr<OwnedPlan>> plans;
    return plans;
}

}  // namespace

const Plan& plan(std::size_t n) {
    // A query asks for one or two lengths; a few kept per thread cover the channels of it.
    auto& plans = kept_plans();
    for (const auto& p : plans)
        if (p->plan.n == n) return p->plan;
    if (plans.size() >= 4) plans.erase(plans.begin());
    plans.push_back(make_plan(n));
    return plans.back()->plan;
}

void forget_plan(std::size_t n) {
    auto& plans = kept_plans();
    std::erase_if(plans, [n](const auto& p) { return p->plan.n == n; });
}

Width widest() {
    static const Width width = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return Width::portable;
        if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl"))
            return Width::four;
        return Width::eight;
    }();
    return width;
}

const Kernels& kernels() {
    switch (std::min(widest(), width_limit.load(std::memory_order_relaxed))) {
        case Width::eight:
            return kAvx512;
        case Width::four:
            return kAvx2;
        case Width::portable:
            break;
    }
    return kPortable;
}

void limit_width(Width widest) {
    width_limit.store(widest, std::memory_order_relaxed);
}

}  // namespace korvi::smoothing
