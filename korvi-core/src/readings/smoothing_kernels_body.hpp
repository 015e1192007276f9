// The bodies of the smoothing kernels, written once over four-wide vectors and compiled three
// times by smoothing_kernels.cpp (inside a namespace of its own each time: for plain x86-64, for
// AVX2 and FMA, and with KORVI_WIDE_PASSES for AVX-512, where the transform's passes take
// vectors twice as wide): no include guard, on purpose.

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

// The transform's passes go through positions (four values each) in vectors of their own: of
// one position, or of two side by side where the processor has eight-wide vectors, each half
// then turned by its own position's twiddle.
#if defined(KORVI_WIDE_PASSES)
// An eight-wide vector, as vd.
typedef double pv __attribute__((vector_size(64), aligned(8), __may_alias__));
constexpr std::size_t kPassPositions = 2;
// One load and one shuffle in registers: built with the vector extensions, the vector is put
// together in memory lane by lane.
[[gnu::always_inline]] inline pv twiddle(const double* w) {
    return _mm512_permutexvar_pd(_mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0),
                                 _mm512_zextpd128_pd512(_mm_loadu_pd(w)));
}
#else
typedef vd pv;
constexpr std::size_t kPassPositions = 1;
[[gnu::always_inline]] inline pv twiddle(const double* w) {
    return splat(*w);
}
#endif
[[gnu::always_inline]] inline pv pload(const double* p) {
    return *reinterpret_cast<const pv*>(p);
}
[[gnu::always_inline]] inline void pstore(double* p, pv x) {
    *reinterpret_cast<pv*>(p) = x;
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

// One stage of decimation in frequency: the pairs half apart in each group of 2 half.
inline void forward_stage(double* re, double* im, std::size_t m, std::size_t half, const double* wr,
                          const double* wi) {
    for (std::size_t s = 0; s < m; s += 2 * half) {
        for (std::size_t k = 0; k < half; k += kPassPositions) {
            double* lr = re + 4 * (s + k);
            double* li = im + 4 * (s + k);
            double* hr = lr + 4 * half;
            double* hi = li + 4 * half;
            const pv ar = pload(lr), ai = pload(li), br = pload(hr), bi = pload(hi);
            const pv dr = ar - br, di = ai - bi;
            const pv c = twiddle(&wr[half + k]), d = twiddle(&wi[half + k]);
            pstore(lr, ar + br);
            pstore(li, ai + bi);
            pstore(hr, dr * c - di * d);
            pstore(hi, dr * d + di * c);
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
        for (std::size_t k = 0; k < q; k += kPassPositions) {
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
            const pv x0r = pload(fr), x0i = pload(fi), x1r = pload(fr + step),
                     x1i = pload(fi + step);
            const pv x2r = pload(fr + 2 * step), x2i = pload(fi + 2 * step),
                     x3r = pload(fr + 3 * step), x3i = pload(fi + 3 * step);
            // As a transform of length four: three products, the twiddles of k, 2k and 3k.
            const pv s02r = x0r + x2r, s02i = x0i + x2i, d02r = x0r - x2r, d02i = x0i - x2i;
            const pv s13r = x1r + x3r, s13i = x1i + x3i;
            // (x1 − x3) turned by −i.
            const pv er = x1i - x3i, ei = x3r - x1r;
            const pv f1r = s02r - s13r, f1i = s02i - s13i;
            const pv f2r = d02r + er, f2i = d02i + ei, f3r = d02r - er, f3i = d02i - ei;
            const pv c1 = twiddle(&wr[2 * q + k]), s1 = twiddle(&wi[2 * q + k]);
            const pv c2 = twiddle(&wr[q + k]), s2 = twiddle(&wi[q + k]);
            const pv c3 = twiddle(&w3r[2 * q + k]), s3 = twiddle(&w3i[2 * q + k]);
            pstore(r0, s02r + s13r);
            pstore(i0, s02i + s13i);
            pstore(r1, f1r * c2 - f1i * s2);
            pstore(i1, f1r * s2 + f1i * c2);
            pstore(r2, f2r * c1 - f2i * s1);
            pstore(i2, f2r * s1 + f2i * c1);
            pstore(r3, f3r * c3 - f3i * s3);
            pstore(i3, f3r * s3 + f3i * c3);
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
        for (std::size_t k = 0; k < half; k += kPassPositions) {
            double* lr = re + 4 * (s + k);
            double* li = im + 4 * (s + k);
            double* hr = lr + 4 * half;
            double* hi = li + 4 * half;
            const pv c = twiddle(&wr[half + k]), d = twiddle(&wi[half + k]);
            const pv br = pload(hr), bi = pload(hi);
            const pv tr = br * c + bi * d, ti = bi * c - br * d;
            const pv ar = pload(lr), ai = pload(li);
            pstore(lr, ar + tr);
            pstore(li, ai + ti);
            pstore(hr, ar - tr);
            pstore(hi, ai - ti);
        }
    }
}

// The stages of half q and 2q of decimation in time in one pass; the second stage's twiddle for
// k + q is the one for k turned by +i.
inline void inverse_two_stages(double* re, double* im, std::size_t m, std::size_t q,
                               const double* wr, const double* wi, const double* w3r,
                               const double* w3i) {
    for (std::size_t s = 0; s < m; s += 4 * q) {
        for (std::size_t k = 0; k < q; k += kPassPositions) {
            double* r0 = re + 4 * (s + k);
            double* i0 = im + 4 * (s + k);
            double* r1 = r0 + 4 * q;
            double* i1 = i0 + 4 * q;
            double* r2 = r1 + 4 * q;
            double* i2 = i1 + 4 * q;
            double* r3 = r2 + 4 * q;
            double* i3 = i2 + 4 * q;
            const pv c1 = twiddle(&wr[2 * q + k]), s1 = twiddle(&wi[2 * q + k]);
            const pv c2 = twiddle(&wr[q + k]), s2 = twiddle(&wi[q + k]);
            const pv c3 = twiddle(&w3r[2 * q + k]), s3 = twiddle(&w3i[2 * q + k]);
            const pv z0r = pload(r0), z0i = pload(i0), z1r = pload(r1), z1i = pload(i1);
            const pv z2r = pload(r2), z2i = pload(i2), z3r = pload(r3), z3i = pload(i3);
            // Each turned back by its conjugate twiddle, then a transform of length four.
            const pv t1r = z1r * c2 + z1i * s2, t1i = z1i * c2 - z1r * s2;
            const pv t2r = z2r * c1 + z2i * s1, t2i = z2i * c1 - z2r * s1;
            const pv t3r = z3r * c3 + z3i * s3, t3i = z3i * c3 - z3r * s3;
            const pv sr = z0r + t1r, si = z0i + t1i, dr = z0r - t1r, di = z0i - t1i;
            const pv pr = t2r + t3r, pi = t2i + t3i, mr = t2r - t3r, mi = t2i - t3i;
            pstore(r0, sr + pr);
            pstore(i0, si + pi);
            pstore(r2, sr - pr);
            pstore(i2, si - pi);
            // (t2 − t3) turned by +i.
            pstore(r1, dr - mi);
            pstore(i1, di + mr);
            pstore(r3, dr + mi);
            pstore(i3, di - mr);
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

// The last pass goes through groups of four positions, a group a vector, or two groups at once
// where vectors are eight wide: group p in the low halves and group p + 4 in the high ones.
constexpr std::size_t kGroupPositions = 4 * kPassPositions;
#if defined(KORVI_WIDE_PASSES)
// Position u of both groups, the second's 16 values on.
[[gnu::always_inline]] inline pv group_load(const double* p) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(p)), _mm256_loadu_pd(p + 16),
                              1);
}
[[gnu::always_inline]] inline void group_store(double* p, pv x) {
    _mm256_storeu_pd(p, _mm512_castpd512_pd256(x));
    _mm256_storeu_pd(p + 16, _mm512_extractf64x4_pd(x, 1));
}
// As transpose(), in each half on its own.
[[gnu::always_inline]] inline void transpose(pv& a0, pv& a1, pv& a2, pv& a3) {
    const pv t0 = __builtin_shufflevector(a0, a1, 0, 8, 2, 10, 4, 12, 6, 14);
    const pv t1 = __builtin_shufflevector(a0, a1, 1, 9, 3, 11, 5, 13, 7, 15);
    const pv t2 = __builtin_shufflevector(a2, a3, 0, 8, 2, 10, 4, 12, 6, 14);
    const pv t3 = __builtin_shufflevector(a2, a3, 1, 9, 3, 11, 5, 13, 7, 15);
    a0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    a1 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    a2 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    a3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}
#else
[[gnu::always_inline]] inline pv group_load(const double* p) {
    return load(p);
}
[[gnu::always_inline]] inline void group_store(double* p, pv x) {
    store(p, x);
}
#endif

// The turns of lane l (1 to 3) of the group at position p, and where vectors are eight wide of
// the one after it: the plan keeps them by groups of eight positions, lane by lane.
[[gnu::always_inline]] inline const double* lane_turns(const double* table, std::size_t p,
                                                       std::size_t l) {
    return table + 3 * (p - p % 8) + 8 * (l - 1) + p % 8;
}

// The last pass of forward() on one group of four positions, in registers: the quarter
// transforms' last two stages (twiddles 1 and −i); then, turned so that each vector holds one
// lane of the four positions, the lanes turned by their twiddles (lane 0's is 1 and is left
// alone) and combined by a transform of length four.
[[gnu::always_inline]] inline void forward_group(pv (&r)[4], pv (&i)[4], const Plan& plan,
                                                 std::size_t p) {
    // Stage of half 2: (0, 2) and (1, 3), the second pair turned by −i; then half 1.
    const pv a0r = r[0] + r[2], a0i = i[0] + i[2], a2r = r[0] - r[2], a2i = i[0] - i[2];
    const pv a1r = r[1] + r[3], a1i = i[1] + i[3], a3r = i[1] - i[3], a3i = r[3] - r[1];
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
        const pv cr = pload(lane_turns(plan.lane_re, p, l));
        const pv ci = pload(lane_turns(plan.lane_im, p, l));
        const pv yr = r[l], yi = i[l];
        r[l] = yr * cr - yi * ci;
        i[l] = yr * ci + yi * cr;
    }
    const pv s02r = r[0] + r[2], s02i = i[0] + i[2], d02r = r[0] - r[2], d02i = i[0] - i[2];
    const pv s13r = r[1] + r[3], s13i = i[1] + i[3], d13r = r[1] - r[3], d13i = i[1] - i[3];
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
[[gnu::always_inline]] inline void inverse_group(pv (&r)[4], pv (&i)[4], const Plan& plan,
                                                 std::size_t p) {
    const pv s02r = r[0] + r[2], s02i = i[0] + i[2], d02r = r[0] - r[2], d02i = i[0] - i[2];
    const pv s13r = r[1] + r[3], s13i = i[1] + i[3], d13r = r[1] - r[3], d13i = i[1] - i[3];
    pv yr[4] = {s02r + s13r, d02r - d13i, s02r - s13r, d02r + d13i};
    pv yi[4] = {s02i + s13i, d02i + d13r, s02i - s13i, d02i - d13r};
    for (std::size_t l = 1; l < 4; ++l) {
        const pv cr = pload(lane_turns(plan.lane_re, p, l));
        const pv ci = pload(lane_turns(plan.lane_im, p, l));
        const pv br = yr[l], bi = yi[l];
        yr[l] = br * cr + bi * ci;
        yi[l] = bi * cr - br * ci;
    }
    transpose(yr[0], yr[1], yr[2], yr[3]);
    transpose(yi[0], yi[1], yi[2], yi[3]);
    // The quarter transforms' first two stages of decimation in time: half 1, then half 2 with
    // the second pair turned back by +i.
    const pv a0r = yr[0] + yr[1], a0i = yi[0] + yi[1], a1r = yr[0] - yr[1], a1i = yi[0] - yi[1];
    const pv a2r = yr[2] + yr[3], a2i = yi[2] + yi[3], a3r = yi[3] - yi[2], a3i = yr[2] - yr[3];
    r[0] = a0r + a2r;
    i[0] = a0i + a2i;
    r[2] = a0r - a2r;
    i[2] = a0i - a2i;
    r[1] = a1r + a3r;
    i[1] = a1i + a3i;
    r[3] = a1r - a3r;
    i[3] = a1i - a3i;
}

[[gnu::always_inline]] inline void load_group(const double* re, const double* im, pv (&r)[4],
                                              pv (&i)[4]) {
    for (std::size_t u = 0; u < 4; ++u) {
        r[u] = group_load(re + 4 * u);
        i[u] = group_load(im + 4 * u);
    }
}

[[gnu::always_inline]] inline void store_group(double* re, double* im, const pv (&r)[4],
                                               const pv (&i)[4]) {
    for (std::size_t u = 0; u < 4; ++u) {
        group_store(re + 4 * u, r[u]);
        group_store(im + 4 * u, i[u]);
    }
}

// Positions (four values each) of a block that convolve keeps in the cache, at most: with its
// real and imaginary parts 32 KiB.
constexpr std::size_t kConvolveBlock = 512;

void forward(const double* from_re, const double* from_im, double* re, double* im,
             const Plan& plan) {
    const std::size_t m = plan.n / 4;
    quarter_forward(from_re, from_im, re, im, m, plan);
    for (std::size_t p = 0; p < m; p += kGroupPositions) {
        pv r[4], i[4];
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
    const std::size_t groups = m / kGroupPositions, per_group = (lines + groups - 1) / groups;
    std::size_t range = 0, offset = 0;  // the next line to ask for: ahead[range][offset]
    const auto fetch_some = [&] {
        if (range < ahead_count && offset + 8 * per_group <= ahead[range].size()) {
            // Most often the lines lie in the stretch at hand: no checks on the way.
            const double* at = ahead[range].data() + offset;
            for (std::size_t f = 0; f < per_group; ++f) __builtin_prefetch(at + 8 * f);
            offset += 8 * per_group;
            return;
        }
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
        for (std::size_t p = s; p < s + block; p += kGroupPositions) {
            fetch_some();
            pv r[4], i[4];
            load_group(re + 4 * p, im + 4 * p, r, i);
            forward_group(r, i, plan, p);
            for (std::size_t u = 0; u < 4; ++u) {
                const std::size_t at = 4 * (p + u);
                const pv y = group_load(spectrum + at);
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

// The long scan goes through vectors as wide as the transform's passes: the least and the
// greatest lane of one, which holds no NaN, and the places among four vectors from p that equal
// key (eight-wide: as bits; four-wide: whether there is any).
#if defined(KORVI_WIDE_PASSES)
[[gnu::always_inline]] inline double least_lane(pv x) {
    return _mm512_reduce_min_pd(x);
}
[[gnu::always_inline]] inline double greatest_lane(pv x) {
    return _mm512_reduce_max_pd(x);
}
[[gnu::always_inline]] inline std::uint32_t equal_of_four(const double* p, double key) {
    const __m512d k = _mm512_set1_pd(key);
    return static_cast<std::uint32_t>(_mm512_cmpeq_pd_mask(_mm512_loadu_pd(p), k)) |
           static_cast<std::uint32_t>(_mm512_cmpeq_pd_mask(_mm512_loadu_pd(p + 8), k)) << 8 |
           static_cast<std::uint32_t>(_mm512_cmpeq_pd_mask(_mm512_loadu_pd(p + 16), k)) << 16 |
           static_cast<std::uint32_t>(_mm512_cmpeq_pd_mask(_mm512_loadu_pd(p + 24), k)) << 24;
}
#else
[[gnu::always_inline]] inline double least_lane(pv x) {
    return across_lanes_min(x)[0];
}
[[gnu::always_inline]] inline double greatest_lane(pv x) {
    return -across_lanes_min(-x)[0];
}
[[gnu::always_inline]] inline bool any_of_four(const double* p, double key) {
    const vd k = splat(key);
    const vl hit = (load(p) == k) | (load(p + 4) == k) | (load(p + 8) == k) | (load(p + 12) == k);
    const vl folded = hit | __builtin_shufflevector(hit, hit, 2, 3, 0, 1);
    return (folded[0] | folded[1]) != 0;
}
#endif
constexpr std::size_t kScanLanes = sizeof(pv) / sizeof(double);
[[gnu::always_inline]] inline pv psplat(double x) {
    pv out;
    for (std::size_t l = 0; l < kScanLanes; ++l) out[l] = x;
    return out;
}

// The first index from 0 of a value equal to x, which v[0 .. n) holds.
inline std::size_t first_equal(const double* v, std::size_t n, double x) {
    std::size_t i = 0;
#if defined(KORVI_WIDE_PASSES)
    for (; i + 4 * kScanLanes <= n; i += 4 * kScanLanes)
        if (const std::uint32_t hits = equal_of_four(v + i, x); hits != 0)
            return i + static_cast<std::size_t>(std::countr_zero(hits));
#else
    while (i + 4 * kScanLanes <= n && !any_of_four(v + i, x)) i += 4 * kScanLanes;
#endif
    while (!(v[i] == x)) ++i;
    return i;
}

void scan(const double* v, std::size_t n, std::size_t first, Extremes& e) {
    constexpr std::size_t step_values = 4 * kScanLanes;
    if (n < step_values) {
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
    // The least and the greatest value first, which a NaN never is, lanes apart; the last few
    // again with the ones before them, which changes neither.
    const pv inf = psplat(std::numeric_limits<double>::infinity());
    pv mn[4] = {inf, inf, inf, inf}, mx[4] = {-inf, -inf, -inf, -inf};
    const auto step = [&](std::size_t i) {
        for (std::size_t u = 0; u < 4; ++u) {
            const pv x = pload(v + i + kScanLanes * u);
            mn[u] = x < mn[u] ? x : mn[u];
            mx[u] = x > mx[u] ? x : mx[u];
        }
    };
    std::size_t i = 0;
    for (; i + step_values <= n; i += step_values) step(i);
    if (i < n) step(n - step_values);
    const pv lo01 = mn[0] < mn[1] ? mn[0] : mn[1], lo23 = mn[2] < mn[3] ? mn[2] : mn[3];
    const pv hi01 = mx[0] > mx[1] ? mx[0] : mx[1], hi23 = mx[2] > mx[3] ? mx[2] : mx[3];
    const double lo = least_lane(lo01 < lo23 ? lo01 : lo23);
    const double hi = greatest_lane(hi01 > hi23 ? hi01 : hi23);
    // A plain scan takes a value only when strictly beyond the extreme so far, so it ends at the
    // first value equal to the extreme, and only where that is beyond the one it started with.
    // The value is read at that place: equal zeros may differ in sign.
    if (lo < e.lo) {
        const std::size_t at = first_equal(v, n, lo);
        e.lo = v[at];
        e.lo_at = first + at;
    }
    if (hi > e.hi) {
        const std::size_t at = first_equal(v, n, hi);
        e.hi = v[at];
        e.hi_at = first + at;
    }
}

#if defined(KORVI_WIDE_PASSES)
// Rows of eight vectors become columns.
[[gnu::always_inline]] inline void transpose_eight(pv (&r)[8]) {
    pv a[8], b[8];
    for (std::size_t k = 0; k < 8; k += 2) {
        a[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        a[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (std::size_t k = 0; k < 8; k += 4) {
        for (std::size_t u = 0; u < 2; ++u) {
            b[k + u] = __builtin_shufflevector(a[k + u], a[k + u + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            b[k + u + 2] =
                __builtin_shufflevector(a[k + u], a[k + u + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
    for (std::size_t u = 0; u < 4; ++u) {
        r[u] = __builtin_shufflevector(b[u], b[u + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[u + 4] = __builtin_shufflevector(b[u], b[u + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Eight buckets of `bucket` values (at least eight) from v at once, one in each lane, as
// scan_buckets goes through four.
inline void scan_eight_buckets(const double* v, std::size_t bucket, Extremes* out) {
    const double* p[8];
    for (std::size_t l = 0; l < 8; ++l) p[l] = v + l * bucket;
    pv mn = {p[0][0], p[1][0], p[2][0], p[3][0], p[4][0], p[5][0], p[6][0], p[7][0]}, mx = mn;
    pv mni = _mm512_setzero_pd(), mxi = mni;
    const auto step = [&](std::size_t j) {
        pv x[8];
        for (std::size_t l = 0; l < 8; ++l) x[l] = pload(p[l] + j);
        transpose_eight(x);
        for (std::size_t u = 0; u < 8; ++u) {
            const pv at = _mm512_set1_pd(static_cast<double>(j + u));
            const __mmask8 below = _mm512_cmp_pd_mask(x[u], mn, _CMP_LT_OQ);
            const __mmask8 above = _mm512_cmp_pd_mask(x[u], mx, _CMP_GT_OQ);
            mn = _mm512_mask_mov_pd(mn, below, x[u]);
            mni = _mm512_mask_mov_pd(mni, below, at);
            mx = _mm512_mask_mov_pd(mx, above, x[u]);
            mxi = _mm512_mask_mov_pd(mxi, above, at);
        }
    };
    std::size_t j = 0;
    for (; j + 8 <= bucket; j += 8) step(j);
    // The last few again with the ones before them, which changes nothing already taken.
    if (j < bucket) step(bucket - 8);
    for (std::size_t l = 0; l < 8; ++l) {
        out[l] = {mn[l], mx[l], static_cast<std::size_t>(mni[l]), static_cast<std::size_t>(mxi[l])};
    }
}
#endif

// The extremes of `count` whole buckets of `bucket` values each, one after the other from v:
// four buckets at a time (eight where vectors are eight wide), one in each lane, each lane
// going through its bucket in order with the comparisons of a plain scan, so that no bucket
// needs lanes merged at its end.
void scan_buckets(const double* v, std::size_t count, std::size_t bucket, Extremes* out) {
#if defined(KORVI_WIDE_PASSES)
    // Eight at a time where eight are left and they are long enough; the rest four at a time.
    std::size_t first = 0;
    if (bucket >= 8) {
        for (; first + 8 <= count; first += 8)
            scan_eight_buckets(v + first * bucket, bucket, out + first);
    }
    v += first * bucket;
    out += first;
    count -= first;
#endif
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
