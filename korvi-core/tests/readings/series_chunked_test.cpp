#include "korvi/readings/series_chunked.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Series {
    std::vector<double> times, values;
};

// n samples 0.1 s apart with some jitter and noise; `shuffled` swaps neighbours now and then,
// as readings with different ages arrive.
Series series_of(std::size_t n, bool shuffled = false) {
    Series s;
    std::uint64_t noise = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < n; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        const double jitter = static_cast<double>(noise % 1000) / 100000.0;
        s.times.push_back(static_cast<double>(i) * 0.1 + jitter);
        s.values.push_back(25 + std::sin(static_cast<double>(i) * 0.01) +
                           static_cast<double>(noise % 977) / 1000.0);
    }
    if (shuffled)
        for (std::size_t i = 5; i + 1 < n; i += 37) std::swap(s.times[i], s.times[i + 1]);
    return s;
}

// The series cut into pieces of the given sizes, the last piece taking the rest.
std::vector<SamplePiece> cut(const Series& s, const std::vector<std::size_t>& sizes) {
    std::vector<SamplePiece> pieces;
    std::size_t at = 0;
    const std::span<const double> t = s.times, v = s.values;
    for (std::size_t size : sizes) {
        const std::size_t n = std::min(size, t.size() - at);
        pieces.push_back({t.subspan(at, n), v.subspan(at, n)});
        at += n;
    }
    pieces.push_back({t.subspan(at), v.subspan(at)});
    return pieces;
}

SeriesReply contiguous(const Series& s, const SeriesQuery& q) {
    SeriesReply reply;
    EXPECT_TRUE(append_series_reply(reply, 7, s.times, s.values, q));
    return reply;
}

SeriesReply in_pieces(const std::vector<SamplePiece>& pieces, const SeriesQuery& q) {
    SeriesReply reply;
    EXPECT_TRUE(append_series_reply(reply, 7, pieces, q));
    return reply;
}

// Bit for bit, NaN included.
bool same(const SeriesReply& a, const SeriesReply& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

struct Case {
    std::string name;
    std::optional<std::array<double, 2>> range;
    std::uint32_t points;
    double average_seconds;
};

// Five thousand samples over 500 s; at 20 points the chunk reduction starts at a span of about
// 50 s over the whole series.
const std::vector<Case> kCases = {
    {"everything, no smoothing", std::nullopt, 100, 0},
    {"everything, fewer samples than points", std::nullopt, 8000, 0},
    {"everything, points past the cap", std::nullopt, 100000, 0},
    {"everything, no points", std::nullopt, 0, 0},
    {"everything, one point", std::nullopt, 1, 0},
    {"inside one piece", std::array{12.0, 14.0}, 10, 0},
    {"across pieces", std::array{80.0, 320.0}, 50, 0},
    {"past the end", std::array{900.0, 1000.0}, 50, 0},
    {"before the start", std::array{-100.0, -50.0}, 50, 0},
    {"no width", std::array{50.0, 50.0}, 50, 0},
    {"reversed", std::array{60.0, 50.0}, 50, 0},
    {"not a number", std::array{kNaN, 50.0}, 50, 0},
    {"smoothed directly, gathered", std::nullopt, 20, 30},
    {"smoothed through many short transforms", std::nullopt, 20, 12},
    {"smoothed through many short transforms, a window", std::array{130.0, 330.0}, 50, 12},
    {"smoothed, fewer samples than points", std::nullopt, 8000, 30},
    {"smoothed across pieces, fewer samples than points", std::array{100.0, 200.0}, 4000, 5},
    {"smoothed after the chunk reduction", std::nullopt, 20, 60},
    {"smoothed over a span wider than the series", std::nullopt, 20, 1e9},
    {"smoothed over a sliver", std::nullopt, 2000, 0.05},
    {"smoothed inside one piece", std::array{12.0, 14.0}, 10, 1},
    {"smoothed across pieces, reduced", std::array{100.0, 200.0}, 20, 60},
    {"smoothed across pieces, direct", std::array{100.0, 200.0}, 200, 5},
    {"negative span", std::nullopt, 20, -5},
    {"span not a number", std::nullopt, 20, kNaN},
};

TEST(SeriesPieces, TheSameReplyAsTheContiguousSamples) {
    const std::vector<std::vector<std::size_t>> cuts = {
        {},                          // one piece
        {1024, 1024, 1024, 1024},    // chunks as a recording keeps them
        {0, 1, 7, 0, 300, 2, 1500},  // uneven, with empty pieces
        {5000},                      // an empty last piece
    };
    for (bool shuffled : {false, true}) {
        const Series s = series_of(5000, shuffled);
        for (const auto& sizes : cuts) {
            const auto pieces = cut(s, sizes);
            for (const Case& c : kCases) {
                SeriesQuery q;
                q.range = c.range;
                q.points = c.points;
                q.average_seconds = c.average_seconds;
                EXPECT_TRUE(same(in_pieces(pieces, q), contiguous(s, q)))
                    << c.name << (shuffled ? ", times out of order" : "") << ", " << sizes.size()
                    << " cuts";
            }
        }
    }
}

// A caller that holds a channel's first samples gets only those after them, marked, where its
// whole answer would be every sample as it is; otherwise the whole answer, as without them.
TEST(SeriesPieces, HeldSamplesAreFollowedOnlyWhereTheWholeAnswerIsEverySample) {
    const Series s = series_of(5000);
    const auto pieces = cut(s, {1024, 1024, 1024, 1024});
    const double end = s.times.back();
    struct HeldCase {
        const char* name;
        std::optional<HeldSamples> held;
        std::uint32_t points;
        std::optional<std::array<double, 2>> range;
        double average_seconds;
        std::optional<std::size_t> from;  // the first sample sent, or none: the whole answer
    };
    const HeldCase cases[] = {
        {"nothing said", std::nullopt, 8000, std::nullopt, 0, std::nullopt},
        {"nothing held", HeldSamples{0, 0}, 8000, std::nullopt, 0, 0},
        {"the first thousand", HeldSamples{1000, s.times[999]}, 8000, std::nullopt, 0, 1000},
        {"every sample", HeldSamples{5000, end}, 5000, std::nullopt, 0, 5000},
        {"another last time", HeldSamples{1000, s.times[998]}, 8000, std::nullopt, 0, std::nullopt},
        {"more than there are", HeldSamples{5001, end}, 8000, std::nullopt, 0, std::nullopt},
        {"more samples than points", HeldSamples{1000, s.times[999]}, 4999, std::nullopt, 0,
         std::nullopt},
        {"points past the cap", HeldSamples{1000, s.times[999]}, 100000, std::nullopt, 0, 1000},
        {"a window", HeldSamples{1000, s.times[999]}, 8000, std::array{0.0, 600.0}, 0,
         std::nullopt},
        {"smoothed", HeldSamples{1000, s.times[999]}, 8000, std::nullopt, 5, std::nullopt},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesQuery q;
        q.points = c.points;
        q.range = c.range;
        q.average_seconds = c.average_seconds;
        SeriesReply pieced, whole;
        ASSERT_TRUE(append_series_reply(pieced, 7, pieces, q, c.held));
        ASSERT_TRUE(append_series_reply(whole, 7, s.times, s.values, q, c.held));
        EXPECT_TRUE(same(pieced, whole));
        if (!c.from) {
            EXPECT_TRUE(same(whole, contiguous(s, q)));
            continue;
        }
        const std::size_t n = 5000 - *c.from;
        SeriesReply expected = {7, -static_cast<double>(n + 1)};
        expected.insert(expected.end(), s.times.begin() + static_cast<std::ptrdiff_t>(*c.from),
                        s.times.end());
        expected.insert(expected.end(), s.values.begin() + static_cast<std::ptrdiff_t>(*c.from),
                        s.values.end());
        EXPECT_TRUE(same(whole, expected));
    }
}

TEST(SeriesPieces, TinyAndEmptySeries) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        const Series s = series_of(n);
        for (const Case& c : kCases) {
            SeriesQuery q;
            q.range = c.range;
            q.points = c.points;
            q.average_seconds = c.average_seconds;
            EXPECT_TRUE(same(in_pieces(cut(s, {1, 0, 1}), q), contiguous(s, q)))
                << c.name << ", " << n << " samples";
        }
    }
    SeriesReply reply;
    EXPECT_TRUE(append_series_reply(reply, 3, std::span<const SamplePiece>{}, SeriesQuery{}));
    EXPECT_EQ(reply, (SeriesReply{3, 0}));
}

// A recording's own pieces, values with NaN in them (decimation keeps no NaN as an extreme,
// the same way in both).
TEST(SeriesPieces, ARecordingsChunksWithGapsInTheValues) {
    Series s = series_of(3 * kSampleChunkSize + 11);
    for (std::size_t i = 0; i < s.values.size(); i += 101) s.values[i] = kNaN;
    const SamplesView view(s.times, s.values);
    for (const Case& c : kCases) {
        SeriesQuery q;
        q.range = c.range;
        q.points = c.points;
        q.average_seconds = c.average_seconds;
        EXPECT_TRUE(same(in_pieces(view.pieces(), q), contiguous(s, q))) << c.name;
    }
}

}  // namespace
}  // namespace korvi
