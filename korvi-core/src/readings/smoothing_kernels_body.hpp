// The bodies of the smoothing kernels, written once over four-wide vectors and compiled twice by
// smoothing_kernels.cpp (inside a namespace of its own each time, once for AVX2 and FMA): no
// include guard, on purpose.

// A four-wide vector that may sit at any double's address and alias the doubles it is read from.
typedef double vd __attribute__((vector_size(32), aligned(8), __may_alias__));
typedef long long vl __attribute__((vector_size(32)));

[[gnu::always_inline]] inline vd load(const double* p) {
    return *reinterpret_cast<const vd*>(p);
}
[[gnu::always_inline]] inline void store(double* p, vd x) {
    *reinterpret_cast<vd*>(p) = x;
}
[[gnu::always_inline]] inline vd splat(double x) {
    return vd{x, x, x, x};
}

// Rows of four vectors become columns.
[[gnu::always_inline]] inline void transpose(vd& a0, vd& a1, vd& a2, vd& a3) {
    const vd t0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
    const vd t1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
    const vd t2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
    const vd t3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
    a0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    a1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    a2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    a3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The four interleaved quarter-length transforms (lane l holds the values at l, l + 4, l + 8 …)
// by decimation in frequency, natural order in, bit-reversed order out: all stages but the last
// two, which forward() makes in its final pass.
// One stage of decimation in frequency: the pairs half apart in each group of 2 half.
inline void forward_stage(double* re, double* im, std::size_t m, std::size_t half, const double* wr,
                          const double* wi) {
    for (std::size_t s = 0; s < m; s += 2 * half) {
        for (std::size_t k = 0; k < half; ++k) {
            double* lr = re + 4 * (s + k);
            double* li = im + 4 * (s + k);
            double* hr = lr + 4 * half;
            double* hi = li + 4 * half;
            const vd ar = load(lr), ai = load(li), br = load(hr), bi = load(hi);
            const vd dr = ar - br, di = ai - bi;
            const vd c = splat(wr[half + k]), d = splat(wi[half + k]);
            store(lr, ar + br);
            store(li, ai + bi);
            store(hr, dr * c - di * d);
            store(hi, dr * d + di * c);
        }
    }
}

// Two stages of decimation in frequency in one pass, the one of half 2q and the one of half q:
// four values a quarter apart are read and written once instead of twice. The first stage's
// twiddle for k + q is the one for k turned by −i.
inline void forward_two_stages(const double* from_re, const double* from_im, double* re, double* im,
                               std::size_t m, std::size_t q, const double* wr, const double* wi,
                               const double* w3r, const double* w3i) {
    for (std::size_t s = 0; s < m; s += 4 * q) {
        for (std::size_t k = 0; k < q; ++k) {
            const std::size_t o = 4 * (s + k), step = 4 * q;
            double* r0 = re + o;
            double* i0 = im + o;
            double* r1 = r0 + step;
            double* i1 = i0 + step;
            double* r2 = r1 + step;
            double* i2 = i1 + step;
            double* r3 = r2 + step;
            double* i3 = i2 + step;
            const double* fr = from_re + o;
            const double* fi = from_im + o;
            const vd x0r = load(fr), x0i = load(fi), x1r = load(fr + step), x1i = load(fi + step);
            const vd x2r = load(fr + 2 * step), x2i = load(fi + 2 * step),
                     x3r = load(fr + 3 * step), x3i = load(fi + 3 * step);
            // As a transform of length four: three products, the twiddles of k, 2k and 3k.
            const vd s02r = x0r + x2r, s02i = x0i + x2i, d02r = x0r - x2r, d02i = x0i - x2i;
            const vd s13r = x1r + x3r, s13i = x1i + x3i;
            // (x1 − x3) turned by −i.
            const vd er = x1i - x3i, ei = x3r - x1r;
            const vd f1r = s02r - s13r, f1i = s02i - s13i;
            const vd f2r = d02r + er, f2i = d02i + ei, f3r = d02r - er, f3i = d02i - ei;
            const vd c1 = splat(wr[2 * q + k]), s1 = splat(wi[2 * q + k]);
            const vd c2 = splat(wr[q + k]), s2 = splat(wi[q + k]);
            const vd c3 = splat(w3r[2 * q + k]), s3 = splat(w3i[2 * q + k]);
            store(r0, s02r + s13r);
            store(i0, s02i + s13i);
            store(r1, f1r * c2 - f1i * s2);
            store(i1, f1r * s2 + f1i * c2);
            store(r2, f2r * c1 - f2i * s1);
            store(i2, f2r * s1 + f2i * c1);
            store(r3, f3r * c3 - f3i * s3);
            store(i3, f3r * s3 + f3i * c3);
        }
    }
}

// The four interleaved quarter-length transforms (lane l holds the values at l, l + 4, l + 8 …)
// by decimation in frequency, natural order in, bit-reversed order out: all stages but the last
// two, which forward() makes in its final pass.
inline void quarter_forward(const double* from_re, const double* from_im, double* re, double* im,
                            std::size_t m, const Plan& plan) {
    const double *wr = plan.stage_re, *wi = plan.stage_im;
    const double *w3r = plan.stage3_re, *w3i = plan.stage3_im;
    // The first pass reads the input where it lies (m ≥ 16: there always is one).
    std::size_t half = m / 2;
    forward_two_stages(from_re, from_im, re, im, m, half / 2, wr, wi, w3r, w3i);
    for (half >>= 2; half >= 8; half >>= 2)
        forward_two_stages(re, im, re, im, m, half / 2, wr, wi, w3r, w3i);
    if (half == 4) forward_stage(re, im, m, half, wr, wi);
}

// One stage of decimation in time with the conjugate twiddles.
inline void inverse_stage(double* re, double* im, std::size_t m, std::size_t half, const double* wr,
                          const double* wi) {
    for (std::size_t s = 0; s < m; s += 2 * half) {
        for (std::size_t k = 0; k < half; ++k) {
            double* lr = re + 4 * (s + k);
            double* li = im + 4 * (s + k);
            double* hr = lr + 4 * half;
            double* hi = li + 4 * half;
            const vd c = splat(wr[half + k]), d = splat(wi[half + k]);
            const vd br = load(hr), bi = load(hi);
            const vd tr = br * c + bi * d, ti = bi * c - br * d;
            const vd ar = load(lr), ai = load(li);
            store(lr, ar + tr);
            store(li, ai + ti);
            store(hr, ar - tr);
            store(hi, ai - ti);
        }
    }
}

// The stages of half q and 2q of decimation in time in one pass; the second stage's twiddle for
// k + q is the one for k turned by +i.
inline void inverse_two_stages(double* re, double* im, std::size_t m, std::size_t q,
                               const double* wr, const double* wi, const double* w3r,
                               const double* w3i) {
    for (std::size_t s = 0; s < m; s += 4 * q) {
        for (std::size_t k = 0; k < q; ++k) {
            double* r0 = re + 4 * (s + k);
            double* i0 = im + 4 * (s + k);
            double* r1 = r0 + 4 * q;
            double* i1 = i0 + 4 * q;
            double* r2 = r1 + 4 * q;
            double* i2 = i1 + 4 * q;
            double* r3 = r2 + 4 * q;
            double* i3 = i2 + 4 * q;
            const vd c1 = splat(wr[2 * q + k]), s1 = splat(wi[2 * q + k]);
            const vd c2 = splat(wr[q + k]), s2 = splat(wi[q + k]);
            const vd c3 = splat(w3r[2 * q + k]), s3 = splat(w3i[2 * q + k]);
            const vd z0r = load(r0), z0i = load(i0), z1r = load(r1), z1i = load(i1);
            const vd z2r = load(r2), z2i = load(i2), z3r = load(r3), z3i = load(i3);
            // Each turned back by its conjugate twiddle, then a transform of length four.
            const vd t1r = z1r * c2 + z1i * s2, t1i = z1i * c2 - z1r * s2;
            const vd t2r = z2r * c1 + z2i * s1, t2i = z2i * c1 - z2r * s1;
            const vd t3r = z3r * c3 + z3i * s3, t3i = z3i * c3 - z3r * s3;
            const vd sr = z0r + t1r, si = z0i + t1i, dr = z0r - t1r, di = z0i - t1i;
            const vd pr = t2r + t3r, pi = t2i + t3i, mr = t2r - t3r, mi = t2i - t3i;
            store(r0, sr + pr);
            store(i0, si + pi);
            store(r2, sr - pr);
            store(i2, si - pi);
            // (t2 − t3) turned by +i.
            store(r1, dr - mi);
            store(i1, di + mr);
            store(r3, dr + mi);
            store(i3, di - mr);
        }
    }
}

// The inverse of quarter_forward, unscaled, by decimation in time: bit-reversed order in,
// natural order out. The first two stages are inverse()'s first pass.
inline void quarter_inverse(double* re, double* im, std::size_t m, const Plan& plan) {
    const double *wr = plan.stage_re, *wi = plan.stage_im;
    std::size_t half = 4;
    for (; 2 * half < m; half <<= 2)
        inverse_two_stages(re, im, m, half, wr, wi, plan.stage3_re, plan.stage3_im);
    if (half < m) inverse_stage(re, im, m, half, wr, wi);
}

// The last pass of forward() on one group of four positions, in registers: the quarter
// transforms' last two stages (twiddles 1 and −i); then, turned so that each vector holds one
// lane of the four positions, the lanes turned by their twiddles (lane 0's is 1 and is left
// alone) and combined by a transform of length four.
[[gnu::always_inline]] inline void forward_group(vd (&r)[4], vd (&i)[4], const Plan& plan,
                                                 std::size_t p) {
    // Stage of half 2: (0, 2) and (1, 3), the second pair turned by −i; then half 1.
    const vd a0r = r[0] + r[2], a0i = i[0] + i[2], a2r = r[0] - r[2], a2i = i[0] - i[2];
    const vd a1r = r[1] + r[3], a1i = i[1] + i[3], a3r = i[1] - i[3], a3i = r[3] - r[1];
    r[0] = a0r + a1r;
    r[1] = a0r - a1r;
    r[2] = a2r + a3r;
    r[3] = a2r - a3r;
    i[0] = a0i + a1i;
    i[1] = a0i - a1i;
    i[2] = a2i + a3i;
    i[3] = a2i - a3i;
    transpose(r[0], r[1], r[2], r[3]);
    transpose(i[0], i[1], i[2], i[3]);
    for (std::size_t l = 1; l < 4; ++l) {
        const std::size_t at = 3 * p + 4 * (l - 1);
        const vd cr = load(plan.lane_re + at), ci = load(plan.lane_im + at);
        const vd yr = r[l], yi = i[l];
        r[l] = yr * cr - yi * ci;
        i[l] = yr * ci + yi * cr;
    }
    const vd s02r = r[0] + r[2], s02i = i[0] + i[2], d02r = r[0] - r[2], d02i = i[0] - i[2];
    const vd s13r = r[1] + r[3], s13i = i[1] + i[3], d13r = r[1] - r[3], d13i = i[1] - i[3];
    r[0] = s02r + s13r;
    i[0] = s02i + s13i;
    r[1] = d02r + d13i;
    i[1] = d02i - d13r;
    r[2] = s02r - s13r;
    i[2] = s02i - s13i;
    r[3] = d02r - d13i;
    i[3] = d02i + d13r;
}

// The first pass of inverse() on one group, in registers: forward_group undone.
[[gnu::always_inline]] inline void inverse_group(vd (&r)[4], vd (&i)[4], const Plan& plan,
                                                 std::size_t p) {
    const vd s02r = r[0] + r[2], s02i = i[0] + i[2], d02r = r[0] - r[2], d02i = i[0] - i[2];
    const vd s13r = r[1] + r[3], s13i = i[1] + i[3], d13r = r[1] - r[3], d13i = i[1] - i[3];
    vd yr[4] = {s02r + s13r, d02r - d13i, s02r - s13r, d02r + d13i};
    vd yi[4] = {s02i + s13i, d02i + d13r, s02i - s13i, d02i - d13r};
    for (std::size_t l = 1; l < 4; ++l) {
        const std::size_t at = 3 * p + 4 * (l - 1);
        const vd cr = load(plan.lane_re + at), ci = load(plan.lane_im + at);
        const vd br = yr[l], bi = yi[l];
        yr[l] = br * cr + bi * ci;
        yi[l] = bi * cr - br * ci;
    }
    transpose(yr[0], yr[1], yr[2], yr[3]);
    transpose(yi[0], yi[1], yi[2], yi[3]);
    // The quarter transforms' first two stages of decimation in time: half 1, then half 2 with
    // the second pair turned back by +i.
    const vd a0r = yr[0] + yr[1], a0i = yi[0] + yi[1], a1r = yr[0] - yr[1], a1i = yi[0] - yi[1];
    const vd a2r = yr[2] + yr[3], a2i = yi[2] + yi[3], a3r = yi[3] - yi[2], a3i = yr[2] - yr[3];
    r[0] = a0r + a2r;
    i[0] = a0i + a2i;
    r[2] = a0r - a2r;
    i[2] = a0i - a2i;
    r[1] = a1r + a3r;
    i[1] = a1i + a3i;
    r[3] = a1r - a3r;
    i[3] = a1i - a3i;
}

[[gnu::always_inline]] inline void load_group(const double* re, const double* im, vd (&r)[4],
                                              vd (&i)[4]) {
    for (std::size_t u = 0; u < 4; ++u) {
        r[u] = load(re + 4 * u);
        i[u] = load(im + 4 * u);
    }
}

[[gnu::always_inline]] inline void store_group(double* re, double* im, const vd (&r)[4],
                                               const vd (&i)[4]) {
    for (std::size_t u = 0; u < 4; ++u) {
        store(re + 4 * u, r[u]);
        store(im + 4 * u, i[u]);
    }
}

// Positions (four values each) of a block that convolve keeps in the cache, at most: with its
// real and imaginary parts 32 KiB.
constexpr std::size_t kConvolveBlock = 512;

void forward(const double* from_re, const double* from_im, double* re, double* im,
             const Plan& plan) {
    const std::size_t m = plan.n / 4;
    quarter_forward(from_re, from_im, re, im, m, plan);
    for (std::size_t p = 0; p < m; p += 4) {
        vd r[4], i[4];
        load_group(re + 4 * p, im + 4 * p, r, i);
        forward_group(r, i, plan, p);
        store_group(re + 4 * p, im + 4 * p, r, i);
    }
}

void convolve(const double* from_re, const double* from_im, double* re, double* im,
              const double* spectrum, const Plan& plan, const std::span<const double>* ahead,
              std::size_t ahead_count) {
    const std::size_t m = plan.n / 4;
    // The cache lines of `ahead` are asked for a few at a time, spread over the groups of the
    // fused middle pass, so that their misses do not all wait at once.
    std::size_t lines = 0;
    for (std::size_t r = 0; r < ahead_count; ++r) lines += (ahead[r].size() + 7) / 8;
    const std::size_t groups = m / 4, per_group = (lines + groups - 1) / groups;
    std::size_t range = 0, offset = 0;  // the next line to ask for: ahead[range][offset]
    const auto fetch_some = [&] {
        for (std::size_t f = 0; f < per_group; ++f) {
            while (range < ahead_count && offset >= ahead[range].size()) {
                ++range;
                offset = 0;
            }
            if (range == ahead_count) return;
            __builtin_prefetch(ahead[range].data() + offset);
            offset += 8;
        }
    };
    // Past the first-level cache every pass over the whole transform waits on the next level:
    // only the outer stages go over all of it, and each block they leave, small enough to stay
    // in the cache, goes through the rest of the forward transform, the product and the inner
    // stages of the inverse in one visit.
    std::size_t block = m;
    while (block > kConvolveBlock && block >= 64) block /= 4;
    const double *wr = plan.stage_re, *wi = plan.stage_im;
    const double *w3r = plan.stage3_re, *w3i = plan.stage3_im;
    for (std::size_t q = m / 4; q >= block; q /= 4) {
        forward_two_stages(from_re, from_im, re, im, m, q, wr, wi, w3r, w3i);
        from_re = re;
        from_im = im;
    }
    for (std::size_t s = 0; s < m; s += block) {
        quarter_forward(from_re + 4 * s, from_im + 4 * s, re + 4 * s, im + 4 * s, block, plan);
        // The forward transform's last pass, the product with the kernel's spectrum and the
        // inverse's first pass, group by group without leaving the registers.
        for (std::size_t p = s; p < s + block; p += 4) {
            fetch_some();
            vd r[4], i[4];
            load_group(re + 4 * p, im + 4 * p, r, i);
            forward_group(r, i, plan, p);
            for (std::size_t u = 0; u < 4; ++u) {
                const std::size_t at = 4 * (p + u);
                const vd y = load(spectrum + at);
                r[u] *= y;
                i[u] *= y;
            }
            inverse_group(r, i, plan, p);
            store_group(re + 4 * p, im + 4 * p, r, i);
        }
        quarter_inverse(re + 4 * s, im + 4 * s, block, plan);
    }
    for (std::size_t half = block; half < m; half <<= 2)
        inverse_two_stages(re, im, m, half, wr, wi, w3r, w3i);
}

void inside_sums(const double* v, const double* half_weights, std::size_t h, std::size_t first,
                 std::size_t last, double* out) {
    std::size_t i = first;
    // Thirty-two outputs side by side: eight vectors of sums, enough that the loads, not the
    // wait for the previous sum of the same vector, set the pace.
    for (; i + 32 <= last; i += 32) {
        const double* mid = v + i;
        const vd c = splat(half_weights[0]);
        vd a[8];
        for (std::size_t r = 0; r < 8; ++r) a[r] = c * load(mid + 4 * r);
        for (std::size_t k = 1; k <= h; ++k) {
            const vd w = splat(half_weights[k]);
            const double* lo = mid - k;
            const double* hi = mid + k;
            for (std::size_t r = 0; r < 8; ++r) a[r] += w * (load(lo + 4 * r) + load(hi + 4 * r));
        }
        for (std::size_t r = 0; r < 8; ++r) store(out + (i - first) + 4 * r, a[r]);
    }
    // Twelve outputs side by side: three vectors of sums that do not wait on one another.
    for (; i + 12 <= last; i += 12) {
        const double* mid = v + i;
        const vd c = splat(half_weights[0]);
        vd a0 = c * load(mid), a1 = c * load(mid + 4), a2 = c * load(mid + 8);
        for (std::size_t k = 1; k <= h; ++k) {
            const vd w = splat(half_weights[k]);
            const double* lo = mid - k;
            const double* hi = mid + k;
            a0 += w * (load(lo) + load(hi));
            a1 += w * (load(lo + 4) + load(hi + 4));
            a2 += w * (load(lo + 8) + load(hi + 8));
        }
        store(out + (i - first), a0);
        store(out + (i - first) + 4, a1);
        store(out + (i - first) + 8, a2);
    }
    for (; i < last; ++i) {
        double acc = half_weights[0] * v[i];
        for (std::size_t k = 1; k <= h; ++k) acc += half_weights[k] * (v[i - k] + v[i + k]);
        out[i - first] = acc;
    }
}

// Every lane the least of the four; none may be a NaN.
[[gnu::always_inline]] inline vd across_lanes_min(vd a) {
    vd b = __builtin_shufflevector(a, a, 2, 3, 0, 1);
    a = a < b ? a : b;
    b = __builtin_shufflevector(a, a, 1, 0, 3, 2);
    return a < b ? a : b;
}

void scan(const double* v, std::size_t n, std::size_t first, Extremes& e) {
    // Each lane keeps its own extremes with the comparisons of a plain scan, and the position
    // where it last took one (none yet: −1), two sets of lanes side by side. A lane that took a
    // value took one strictly beyond the extremes so far; among those, the most extreme wins,
    // the lower index between equals.
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] < e.lo) {
                e.lo = v[i];
                e.lo_at = first + i;
            }
            if (v[i] > e.hi) {
                e.hi = v[i];
                e.hi_at = first + i;
            }
        }
        return;
    }
    vd mn0 = splat(e.lo), mn1 = mn0, mx0 = splat(e.hi), mx1 = mx0;
    vd mni0 = splat(-1), mni1 = mni0, mxi0 = mni0, mxi1 = mni0;
    const auto base = static_cast<double>(first);
    // The indices of the eight values a step reads, carried along from step to step.
    vd at0 = splat(base) + vd{0, 1, 2, 3}, at1 = at0 + splat(4);
    const auto step = [&](std::size_t i) {
        const vd x0 = load(v + i), x1 = load(v + i + 4);
        const vl below0 = x0 < mn0, below1 = x1 < mn1;
        const vl above0 = x0 > mx0, above1 = x1 > mx1;
        mn0 = below0 ? x0 : mn0;
        mn1 = below1 ? x1 : mn1;
        mni0 = below0 ? at0 : mni0;
        mni1 = below1 ? at1 : mni1;
        mx0 = above0 ? x0 : mx0;
        mx1 = above1 ? x1 : mx1;
        mxi0 = above0 ? at0 : mxi0;
        mxi1 = above1 ? at1 : mxi1;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        step(i);
        at0 += splat(8);
        at1 += splat(8);
    }
    // The last few again with the eight before them: a value seen twice changes nothing, as
    // only a strictly lower (or higher) one replaces, and it keeps its own index.
    if (i < n) {
        at0 = splat(base + static_cast<double>(n - 8)) + vd{0, 1, 2, 3};
        at1 = at0 + splat(4);
        step(n - 8);
    }
    // The two sets merged lane by lane, then the lanes, without branches on the data.
    const vl take_lo = (mni1 >= 0) & ((mni0 < 0) | (mn1 < mn0) | ((mn1 == mn0) & (mni1 < mni0)));
    const vl take_hi = (mxi1 >= 0) & ((mxi0 < 0) | (mx1 > mx0) | ((mx1 == mx0) & (mxi1 < mxi0)));
    mn0 = take_lo ? mn1 : mn0;
    mni0 = take_lo ? mni1 : mni0;
    mx0 = take_hi ? mx1 : mx0;
    mxi0 = take_hi ? mxi1 : mxi0;
    // Lanes that took nothing drop out as +∞ (−∞ for the maximum), which no value they took can
    // be: each was strictly beyond the extreme so far. Then the lowest index among the lanes at
    // the extreme; ∞ again where no lane took one.
    const vd inf = splat(std::numeric_limits<double>::infinity());
    const vd lo_key = mni0 >= 0 ? mn0 : inf, hi_key = mxi0 >= 0 ? mx0 : -inf;
    const vd lo = across_lanes_min(lo_key), hi = -across_lanes_min(-hi_key);
    const vd lo_at = across_lanes_min(((mni0 >= 0) & (lo_key == lo)) ? mni0 : inf);
    const vd hi_at = across_lanes_min(((mxi0 >= 0) & (hi_key == hi)) ? mxi0 : inf);
    // The value is read at the place found: lanes at the extreme hold equal values, but equal
    // zeros may differ in sign, and the lane that gave `lo` or `hi` need not be the first.
    if (lo_at[0] != std::numeric_limits<double>::infinity()) {
        e.lo_at = static_cast<std::size_t>(lo_at[0]);
        e.lo = v[e.lo_at - first];
    }
    if (hi_at[0] != std::numeric_limits<double>::infinity()) {
        e.hi_at = static_cast<std::size_t>(hi_at[0]);
        e.hi = v[e.hi_at - first];
    }
}

// The extremes of `count` whole buckets of `bucket` values each, one after the other from v:
// four buckets at a time, one in each lane, each lane going through its bucket in order with
// the comparisons of a plain scan, so that no bucket needs lanes merged at its end.
void scan_buckets(const double* v, std::size_t count, std::size_t bucket, Extremes* out) {
    for (std::size_t b = 0; b < count; b += 4) {
        const double* p0 = v + b * bucket;
        const double* p1 = p0 + bucket;
        const double* p2 = p1 + bucket;
        const double* p3 = p2 + bucket;
        vd mn = {p0[0], p1[0], p2[0], p3[0]}, mx = mn;
        vd mni = splat(0), mxi = mni;
        vd at = mni;
        // The four buckets' values at j to j + 3, turned so that x_u holds the ones at j + u.
        const auto step = [&](std::size_t j) {
            vd x0 = load(p0 + j), x1 = load(p1 + j), x2 = load(p2 + j), x3 = load(p3 + j);
            transpose(x0, x1, x2, x3);
            const auto take = [&](vd x, vd a) {
                const vl below = x < mn;
                const vl above = x > mx;
                mn = below ? x : mn;
                mni = below ? a : mni;
                mx = above ? x : mx;
                mxi = above ? a : mxi;
            };
            take(x0, at);
            take(x1, at + splat(1));
            take(x2, at + splat(2));
            take(x3, at + splat(3));
        };
        std::size_t j = 0;
        for (; j + 4 <= bucket; j += 4) {
            step(j);
            at += splat(4);
        }
        // The last few again with the ones before them: a value seen twice changes nothing, as
        // only a strictly lower (or higher) one replaces.
        if (j < bucket) {
            at = splat(static_cast<double>(bucket - 4));
            step(bucket - 4);
        }
        for (std::size_t l = 0; l < 4; ++l) {
            out[b + l] = {mn[l], mx[l], static_cast<std::size_t>(mni[l]),
                          static_cast<std::size_t>(mxi[l])};
        }
    }
}
