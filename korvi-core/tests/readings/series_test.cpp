#include "korvi/readings/series.hpp"

#include "readings/smoothing_kernels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvi {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> ramp(std::size_t n, double step = 1.0) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * step;
    return t;
}

TEST(SeriesWindow, WidensByHalfTheWidthOnEachSide) {
    auto t = ramp(31);
    EXPECT_EQ(series_window(t, std::array{10.0, 20.0}),
              (std::pair<std::size_t, std::size_t>(5, 26)));
    // Bounds that fall between samples keep only what lies inside.
    EXPECT_EQ(series_window(t, std::array{10.2, 19.8}),
              (std::pair<std::size_t, std::size_t>(6, 25)));
    // A window beyond the recording keeps nothing.
    auto beyond = series_window(t, std::array{100.0, 110.0});
    EXPECT_EQ(beyond.first, beyond.second);
}

TEST(SeriesWindow, UnusableRangeTakesEverything) {
    auto t = ramp(31);
    const std::pair<std::size_t, std::size_t> all{0, 31};
    for (auto range : {std::array{20.0, 10.0}, std::array{10.0, 10.0}, std::array{kNaN, 10.0},
                       std::array{0.0, kInf}, std::array{-kInf, kInf}, std::array{kInf, kInf}}) {
        EXPECT_EQ(series_window(t, range), all) << range[0] << ", " << range[1];
    }
    EXPECT_EQ(series_window(t, std::nullopt), all);
}

TEST(DecimateMinMax, BucketsOfTwentyGiveAHundredPoints) {
    auto t = ramp(1000);
    std::vector<double> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i) * 0.37);
    auto out = decimate_min_max(t, v, 100);
    ASSERT_EQ(out.times.size(), 100u);
    for (std::size_t b = 0; b < 50; ++b) {
        const auto first = v.begin() + static_cast<std::ptrdiff_t>(b * 20);
        const auto lo = std::min_element(first, first + 20),
                   hi = std::max_element(first, first + 20);
        const auto a = std::min(lo, hi) - v.begin(), z = std::max(lo, hi) - v.begin();
        EXPECT_EQ(out.times[2 * b], t[static_cast<std::size_t>(a)]);
        EXPECT_EQ(out.times[2 * b + 1], t[static_cast<std::size_t>(z)]);
        EXPECT_EQ(out.values[2 * b], v[static_cast<std::size_t>(a)]);
    }
}

TEST(DecimateMinMax, BucketOrderAndTies) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6, 7};
    // Bucket size ceil(8 / 2) = 4: [flat], [max before min], with the first of equal extremes
    // winning.
    const std::vector<double> v{5, 5, 5, 5, 9, 1, 9, 1};
    auto out = decimate_min_max(t, v, 4);
    EXPECT_THAT(out.times, ElementsAre(0, 0, 4, 5));
    EXPECT_THAT(out.values, ElementsAre(5, 5, 9, 1));
}

TEST(DecimateMinMax, SmallPointCountsAndShortSeries) {
    const std::vector<double> t{0, 1, 2, 3, 4}, v{3, 1, 4, 1, 5};
    EXPECT_EQ(decimate_min_max(t, v, 5), (SeriesPoints{t, v}));
    // points 0 or 1: one bucket of everything (the divisor is 1).
    for (std::size_t p : {0u, 1u}) {
        auto out = decimate_min_max(t, v, p);
        EXPECT_THAT(out.times, ElementsAre(1, 4)) << p;
        EXPECT_THAT(out.values, ElementsAre(1, 5)) << p;
    }
    // Last bucket shorter: 5 samples, points 4 -> bucket 3: [3,1,4] and [1,5].
    auto out = decimate_min_max(t, v, 4);
    EXPECT_THAT(out.times, ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(decimate_min_max({}, {}, 10).times.empty());
}

TEST(SmoothSeries, GaussianWeightsWithMirroredEnds) {
    // n = 5 over 4 s with a 4 s span: m = 4, h = 2, sigma = 1.
    const std::vector<double> t{0, 1, 2, 3, 4}, v{0, 0, 10, 0, 0};
    const double e2 = std::exp(-2.0), e05 = std::exp(-0.5), sum = 1 + 2 * e05 + 2 * e2;
    auto out = smooth_series(t, v, 4.0);
    EXPECT_EQ(out.times, t);
    EXPECT_THAT(out.values, Pointwise(DoubleNear(1e-12),
                                      std::vector<double>{20 * e2 / sum, 10 * e05 / sum, 10 / sum,
                                                          10 * e05 / sum, 20 * e2 / sum}));
}

TEST(SmoothSeries, LeavesValuesWhenNothingToSmooth) {
    const std::vector<double> t{0, 1, 2}, v{1, 7, 3};
    EXPECT_EQ(smooth_series(t, v, 0).values, v);
    EXPECT_EQ(smooth_series(t, v, -5).values, v);
    EXPECT_EQ(smooth_series(t, v, kNaN).values, v);
    EXPECT_EQ(smooth_series(t, v, 1.0).values, v);                            // m = 1
    EXPECT_EQ(smooth_series(std::vector<double>{2, 2, 2}, v, 10).values, v);  // no time span
    EXPECT_EQ(smooth_series(std::vector<double>{0}, std::vector<double>{4}, 10).values,
              std::vector<double>{4});
    EXPECT_TRUE(smooth_series({}, {}, 10).values.empty());
}

// A span far wider than the series must neither read outside it nor ask for a weight table the
// size of the span; every output stays a weighted mean of the inputs.
TEST(SmoothSeries, SpanWiderThanTheSeriesStaysInside) {
    const std::vector<double> t{0, 1, 2, 3}, v{1, 2, 3, 10};
    for (double span : {7.0, 50.0, 1e6, 1e300, kInf}) {
        auto out = smooth_series(t, v, span);
        ASSERT_EQ(out.values.size(), 4u);
        for (double x : out.values) {
            EXPECT_TRUE(std::isfinite(x)) << span;
            EXPECT_GE(x, 1.0) << span;
            EXPECT_LE(x, 10.0) << span;
        }
    }
    // Two samples: every mirrored index lands on one of them.
    auto two = smooth_series(std::vector<double>{0, 1}, std::vector<double>{0, 4}, 1e9);
    EXPECT_NEAR(two.values[0] + two.values[1], 4.0, 1e-9);
}

TEST(SmoothSeries, WindowJustInsideTheSeriesMatchesDirectSum) {
    // m = 2n - 1 = 9 for n = 5 is the widest window that mirrors once; compute it by hand.
    const std::vector<double> t{0, 1, 2, 3, 4}, v{1, 2, 4, 8, 16};
    auto out = smooth_series(t, v, 9.0);  // m = 9 * 4 / 4 = 9, h = 4, sigma = 2.25
    std::vector<double> w(9);
    double sum = 0;
    for (int k = -4; k <= 4; ++k)
        sum += w[static_cast<std::size_t>(k + 4)] = std::exp(-0.5 * (k / 2.25) * (k / 2.25));
    auto mirror = [](int i) { return i < 0 ? -i : (i >= 5 ? 8 - i : i); };
    for (int i = 0; i < 5; ++i) {
        double acc = 0;
        for (int k = -4; k <= 4; ++k)
            acc += w[static_cast<std::size_t>(k + 4)] / sum *
                   v[static_cast<std::size_t>(mirror(i + k))];
        EXPECT_NEAR(out.values[static_cast<std::size_t>(i)], acc, 1e-12) << i;
    }
}

TEST(ReduceAndSmooth, RawReadingsWithoutSmoothing) {
    auto t = ramp(1000);
    std::vector<double> v(1000);
    std::iota(v.begin(), v.end(), 0.0);
    EXPECT_EQ(reduce_and_smooth(t, v, 0, 100), decimate_min_max(t, v, 100));
    EXPECT_EQ(reduce_and_smooth(t, v, -1, 100), decimate_min_max(t, v, 100));
}

// 100 samples at 1 Hz, 5 points: chunk c = 100 / 20 = 5; a 40 s span gives 40 samples per span,
// 40 / 5 = 8, so the series is reduced first; at 39 s (7.8) it is not.
TEST(ReduceAndSmooth, ReducesInChunksOnlyFromEightSamplesPerChunkStep) {
    auto t = ramp(100);
    std::vector<double> v(100);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 37) % 11);

    std::vector<double> rt, rv;
    for (std::size_t s = 0; s < 100; s += 5) {
        rt.push_back((t[s] + t[s + 1] + t[s + 2] + t[s + 3] + t[s + 4]) / 5);
        rv.push_back((v[s] + v[s + 1] + v[s + 2] + v[s + 3] + v[s + 4]) / 5);
    }
    auto reduced = smooth_series(rt, rv, 40);
    EXPECT_EQ(reduce_and_smooth(t, v, 40, 5), decimate_min_max(reduced.times, reduced.values, 5));

    auto direct = smooth_series(t, v, 39);
    EXPECT_EQ(reduce_and_smooth(t, v, 39, 5), decimate_min_max(direct.times, direct.values, 5));
}

TEST(ReduceAndSmooth, LastChunkMayBeShorter) {
    auto t = ramp(103);
    std::vector<double> v(103, 1.0);
    v[102] = 4.0;
    // c = 103 / 20 = 5: twenty chunks of 5, then one of 3 whose mean value is (1 + 1 + 4) / 3.
    auto out = reduce_and_smooth(t, v, 1000, 1000);
    ASSERT_EQ(out.times.size(), 103u);  // no reduction: c = 103 / 4000 = 0
    auto reduced = reduce_and_smooth(t, v, 1e4, 5);
    EXPECT_FALSE(reduced.times.empty());
    EXPECT_LE(reduced.times.size(), 6u);
    EXPECT_NEAR(reduced.times.back(), 101.0, 1e-9);  // the last chunk's mean time
}

TEST(SeriesReply, IdCountTimesThenValues) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        v{5, 5, 5, 5, 5, 6, 5, 5, 5, 5, 5};
    SeriesReply reply;
    SeriesQuery q{{7}, std::array{4.0, 6.0}, 100, 0, false, {}};
    append_series_reply(reply, 7, t, v, q);
    EXPECT_THAT(reply,
                ElementsAreArray({7.0, 5.0, 3.0, 4.0, 5.0, 6.0, 7.0, 5.0, 5.0, 6.0, 5.0, 5.0}));
    append_series_reply(reply, 9, std::vector<double>{}, std::vector<double>{}, q);
    EXPECT_THAT(std::vector<double>(reply.end() - 2, reply.end()), ElementsAre(9.0, 0.0));
}

// The weighted sum exactly as written out: weights over −h … h, ends mirrored; at the given
// indices, or at every index when none are given.
std::vector<double> direct_smoothing(const std::vector<double>& t, const std::vector<double>& v,
                                     double seconds, std::vector<std::size_t> at = {}) {
    const std::size_t n = v.size();
    if (at.empty())
        for (std::size_t i = 0; i < n; ++i) at.push_back(i);
    auto m = static_cast<std::size_t>(seconds * static_cast<double>(n - 1) / (t[n - 1] - t[0]));
    m = std::min(m, 2 * n - 1);
    if (m <= 1) {
        std::vector<double> out;
        for (const std::size_t i : at) out.push_back(v[i]);
        return out;
    }
    const auto h = static_cast<std::ptrdiff_t>(m / 2);
    const double sigma = static_cast<double>(m) / 4.0;
    std::vector<double> w;
    double sum = 0;
    for (std::ptrdiff_t k = -h; k <= h; ++k) {
        w.push_back(
            std::exp(-0.5 * (static_cast<double>(k) / sigma) * (static_cast<double>(k) / sigma)));
        sum += w.back();
    }
    auto mirror = [&](std::ptrdiff_t i) {
        const auto last = static_cast<std::ptrdiff_t>(n - 1);
        while (i < 0 || i > last) i = i < 0 ? -i : 2 * last - i;
        return static_cast<std::size_t>(i);
    };
    std::vector<double> out;
    for (const std::size_t i : at) {
        double acc = 0;
        for (std::ptrdiff_t k = -h; k <= h; ++k)
            acc += w[static_cast<std::size_t>(k + h)] / sum *
                   v[mirror(static_cast<std::ptrdiff_t>(i) + k)];
        out.push_back(acc);
    }
    return out;
}

TEST(SmoothSeries, WideWindowsGiveTheDirectSumsValues) {
    const std::size_t n = 3001;
    auto t = ramp(n, 0.25);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] =
            20.0 + 5.0 * std::sin(static_cast<double>(i) / 37.0) + static_cast<double>(i % 7) * 0.1;
    // From a narrow window to one that folds over the whole series; 10 s and 30 s are summed in
    // blocks (an odd count of them at 10 s, so the last transform carries one block).
    for (double seconds : {2.0, 10.0, 30.0, 60.0, 200.0, 750.0, 1500.0, 1e9}) {
        SCOPED_TRACE(seconds);
        const auto expected = direct_smoothing(t, v, seconds);
        const auto got = smooth_series(t, v, seconds).values;
        ASSERT_EQ(got.size(), n);
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(got[i] - expected[i]) / std::fabs(expected[i]));
        EXPECT_LT(worst, 1e-9);
    }
}

// Every set of kernels the processor can run: its widest and the narrower ones.
class EveryWidth : public ::testing::TestWithParam<smoothing::Width> {
  protected:
    void SetUp() override {
        if (GetParam() > smoothing::widest()) GTEST_SKIP() << "the processor lacks these";
        smoothing::limit_width(GetParam());
    }
    void TearDown() override { smoothing::limit_width(smoothing::Width::eight); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, EveryWidth,
                         ::testing::Values(smoothing::Width::portable, smoothing::Width::four,
                                           smoothing::Width::eight),
                         [](const auto& p) {
                             switch (p.param) {
                                 case smoothing::Width::portable:
                                     return "portable";
                                 case smoothing::Width::four:
                                     return "four_wide";
                                 case smoothing::Width::eight:
                                     break;
                             }
                             return "eight_wide";
                         });

double worst_relative(const std::vector<double>& got, const std::vector<double>& expected) {
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::fabs(got[i] - expected[i]) / std::fabs(expected[i]));
    return worst;
}

// Direct sums of every width against the series' length: narrow windows summed directly, wide
// ones through transforms of several lengths in one or many blocks (an odd count of them
// leaves the last transform with one), windows wider than the series folding over its ends.
TEST_P(EveryWidth, EveryWindowWidthGivesTheDirectSumsValues) {
    struct Case {
        std::size_t n;
        double seconds;
    };
    for (const Case c : {Case{40, 3},      Case{40, 10},     Case{40, 39},    Case{40, 80},
                         Case{41, 1e4},    Case{500, 2},     Case{500, 7},    Case{500, 20},
                         Case{500, 61},    Case{500, 120},   Case{500, 499},  Case{500, 900},
                         Case{6000, 4},    Case{6000, 33},   Case{6000, 140}, Case{6000, 1100},
                         Case{6000, 5999}, Case{6000, 9000}, Case{20000, 57}, Case{20000, 600}}) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << ", " << c.seconds << " s");
        const auto t = ramp(c.n);
        std::vector<double> v(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            v[i] = 20.0 + 5.0 * std::sin(static_cast<double>(i) / 13.0) +
                   static_cast<double>((i * 7919) % 13) * 0.3;
        const auto expected = direct_smoothing(t, v, c.seconds);
        const auto got = smooth_series(t, v, c.seconds).values;
        ASSERT_EQ(got.size(), c.n);
        EXPECT_LT(worst_relative(got, expected), 1e-9);
    }
}

// A window thousands of samples wide over a long series takes transforms too long for the
// second-level cache, which read copies of their blocks: every block, its ends and the
// series' own ends are checked against the direct sums (a sample of them, as each costs 6,000
// products).
TEST_P(EveryWidth, LongTransformsGiveTheDirectSumsValues) {
    const std::size_t n = 150'000;
    const auto t = ramp(n);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 20.0 + 5.0 * std::sin(static_cast<double>(i) / 700.0) +
               static_cast<double>((i * 7919) % 13) * 0.3;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < n; i += 97) at.push_back(i);
    for (std::size_t i = 0; i < 50; ++i) {
        at.push_back(i);
        at.push_back(n - 1 - i);
    }
    const double seconds = 6000;
    const auto expected = direct_smoothing(t, v, seconds, at);
    const auto got = smooth_series(t, v, seconds).values;
    ASSERT_EQ(got.size(), n);
    std::vector<double> got_at;
    for (const std::size_t i : at) got_at.push_back(got[i]);
    EXPECT_LT(worst_relative(got_at, expected), 1e-9);
}

// The outputs after the whole transforms go through a shorter one, whose kernel spectrum is kept
// beside the main length's: series of different lengths with one window, in turn, must each get
// the spectrum of their own transform lengths (a stale one would blur them by the wrong width).
TEST_P(EveryWidth, ShorterLastTransformsKeepTheirOwnSpectra) {
    const std::size_t lengths[] = {9000, 4100, 9000, 12345, 700, 4100};
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t n : lengths) {
            SCOPED_TRACE(::testing::Message() << "n " << n << ", round " << round);
            // The same window of 301 samples for every length.
            const auto t = ramp(n, 300.0 / static_cast<double>(n - 1));
            std::vector<double> v(n);
            for (std::size_t i = 0; i < n; ++i)
                v[i] = 30.0 + 4.0 * std::cos(static_cast<double>(i) / 17.0) +
                       static_cast<double>((i * 104729) % 11) * 0.2;
            const double seconds = 301.0 * 300.0 / static_cast<double>(n - 1);
            const auto expected = direct_smoothing(t, v, seconds);
            const auto got = smooth_series(t, v, seconds).values;
            ASSERT_EQ(got.size(), n);
            EXPECT_LT(worst_relative(got, expected), 1e-9);
        }
    }
}

// Every bucket length against a plain scan, on values with many ties, so that the first of
// equal extremes must win wherever the vector pass puts it, whether a bucket is scanned alone
// or beside others in the lanes; now and then a NaN (which replaces nothing, and leaves a
// bucket it starts at its first sample), a zero of either sign or an infinity. The values are
// the ones at the picked places, to the bit: equal zeros in other lanes may have the other sign.
TEST_P(EveryWidth, BucketScanMatchesAPlainScanAtEveryLength) {
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {kNaN, -0.0, inf, -inf};
    std::uint64_t state = 12345;
    // Buckets of up to 256 values go through the lanes, four or eight at a time; longer ones
    // one by one.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 140; n += 3) lengths.push_back(n);
    lengths.insert(lengths.end(), {257, 700, 1501});
    for (const std::size_t n : lengths) {
        std::vector<double> v(n);
        for (auto& x : v) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const auto draw = (state >> 33) % 64;
            x = draw < 60 ? static_cast<double>(draw % 5) : odd[draw - 60];
        }
        const auto t = ramp(n);
        for (std::size_t points : {2u, 4u, 6u, 10u, 16u, 30u}) {
            if (n <= points) continue;
            const std::size_t divisor = points / 2;
            const std::size_t bucket = std::max<std::size_t>(2, (n + divisor - 1) / divisor);
            std::vector<double> expected;
            std::vector<std::uint64_t> expected_bits;
            for (std::size_t start = 0; start < n; start += bucket) {
                std::size_t lo = start, hi = start;
                for (std::size_t i = start; i < std::min(n, start + bucket); ++i) {
                    if (v[i] < v[lo]) lo = i;
                    if (v[i] > v[hi]) hi = i;
                }
                for (const std::size_t i : {std::min(lo, hi), std::max(lo, hi)}) {
                    expected.push_back(static_cast<double>(i));
                    expected_bits.push_back(std::bit_cast<std::uint64_t>(v[i]));
                }
            }
            const auto got = decimate_min_max(t, v, points);
            EXPECT_EQ(got.times, expected) << "n " << n << ", points " << points;
            std::vector<std::uint64_t> got_bits;
            for (const double x : got.values) got_bits.push_back(std::bit_cast<std::uint64_t>(x));
            EXPECT_EQ(got_bits, expected_bits) << "n " << n << ", points " << points;
        }
    }
}

// The smoothed values go straight into the bucket scan, run by run: buckets that span runs and
// transform blocks pick what decimating the whole smoothed series picks (none of these series
// is reduced in chunks first).
TEST_P(EveryWidth, SmoothingIntoBucketsPicksWhatTheWholeSeriesWould) {
    struct Case {
        std::size_t n;
        double seconds;
        std::size_t points;
    };
    for (const Case c : {Case{5000, 3, 7}, Case{5000, 3, 300}, Case{5000, 40, 64},
                         Case{5000, 40, 999}, Case{5000, 900, 1300}, Case{20000, 15, 2048},
                         Case{20000, 300, 8192}, Case{20000, 7, 4999}, Case{3000, 2999, 1000}}) {
        SCOPED_TRACE(::testing::Message()
                     << "n " << c.n << ", " << c.seconds << " s, " << c.points << " points");
        const auto t = ramp(c.n);
        std::vector<double> v(c.n);
        // Plateaus repeat values, so first-of-equals matters across runs.
        for (std::size_t i = 0; i < c.n; ++i)
            v[i] = std::round(4.0 * std::sin(static_cast<double>(i) / 97.0)) +
                   static_cast<double>((i * 31) % 5) * 0.01;
        const auto smoothed = smooth_series(t, v, c.seconds);
        EXPECT_EQ(reduce_and_smooth(t, v, c.seconds, c.points),
                  decimate_min_max(smoothed.times, smoothed.values, c.points));
    }
}

// With one point no chunk reduction applies, so a long series can meet a window of over a
// million samples; it must still be summed through a transform, in well under a second, not
// directly (n × h products).
TEST(ReduceAndSmooth, WindowOfMillionsOfSamplesStaysFast) {
    const std::size_t n = 600'000;
    const auto t = ramp(n);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i % 1000);
    const auto out = reduce_and_smooth(t, v, 1.1e6, 1);
    ASSERT_EQ(out.values.size(), 2u);
    // Every output is a weighted mean of the inputs, all close to their mean.
    EXPECT_NEAR(out.values[0], 499.5, 5.0);
    EXPECT_NEAR(out.values[1], 499.5, 5.0);
}

// The bucket scan keeps the first of equal extremes, also where they sit in different lanes
// of the vector pass, and a NaN replaces nothing.
TEST_P(EveryWidth, BucketScanKeepsFirstExtremes) {
    std::vector<double> v(37, 5.0);
    v[9] = 1.0;
    v[21] = 1.0;
    v[14] = 8.0;
    v[30] = 8.0;
    v[3] = kNaN;
    v[0] = 0.0;
    v[1] = -0.0;
    const auto t = ramp(v.size());
    auto out = decimate_min_max(t, v, 2);  // one bucket
    EXPECT_THAT(out.times, ElementsAre(0, 14));
    v[0] = 7.0;
    out = decimate_min_max(t, v, 2);
    EXPECT_THAT(out.times, ElementsAre(1, 14));  // -0.0 is the smallest value; 0.0 is gone
    v[0] = kNaN;
    out = decimate_min_max(t, v, 2);
    EXPECT_THAT(out.times, ElementsAre(0, 0));  // nothing compares with a leading NaN
    std::vector<double> rising(64);
    std::iota(rising.begin(), rising.end(), 0.0);
    out = decimate_min_max(ramp(64), rising, 8);  // buckets of 16
    EXPECT_THAT(out.times, ElementsAre(0, 15, 16, 31, 32, 47, 48, 63));
    // Infinite extremes, twice each in different lanes; a leading +∞ is never exceeded.
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> wild(37, 2.0);
    wild[6] = -inf;
    wild[25] = -inf;
    wild[13] = inf;
    wild[32] = inf;
    out = decimate_min_max(t, wild, 2);
    EXPECT_THAT(out.times, ElementsAre(6, 13));
    wild[0] = inf;
    out = decimate_min_max(t, wild, 2);
    EXPECT_THAT(out.times, ElementsAre(0, 6));
}

TEST(SeriesReply, PointsAreCappedAndAFullReplyTakesNoMoreChannels) {
    const auto t = ramp(20000);
    const std::vector<double> v(20000, 1.0);
    SeriesQuery q{{1}, std::nullopt, 4'000'000'000u, 0, false, {}};
    SeriesReply reply;
    ASSERT_TRUE(append_series_reply(reply, 1, t, v, q));
    EXPECT_LE(reply[1], static_cast<double>(kMaxSeriesPoints) + 2);
    reply.resize(kMaxSeriesReplyValues - 10);
    EXPECT_FALSE(append_series_reply(reply, 2, t, v, q));
    EXPECT_EQ(reply.size(), kMaxSeriesReplyValues - 10);
}

}  // namespace
}  // namespace korvi
