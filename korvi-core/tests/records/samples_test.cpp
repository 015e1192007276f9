#include "korvi/records/samples.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvi {
namespace {

using ::testing::ElementsAre;

constexpr std::size_t kChunk = kSampleChunkSize;

// Sample i has time i / 10 and value 20 + i.
Samples numbered(std::size_t n) {
    Samples s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<double>(i) / 10, 20 + static_cast<double>(i));
    return s;
}

// Whether the view holds exactly samples [0, n) of `numbered`.
::testing::AssertionResult holds_numbered(const SamplesView& v, std::size_t n) {
    if (v.size() != n) return ::testing::AssertionFailure() << "size " << v.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (v.time(i) != static_cast<double>(i) / 10 || v.value(i) != 20 + static_cast<double>(i))
            return ::testing::AssertionFailure() << "sample " << i;
    }
    return ::testing::AssertionSuccess();
}

TEST(Samples, PiecesAreWholeChunksThenTheRest) {
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7}) {
        const Samples s = numbered(n);
        const SamplesView v = s.view();
        EXPECT_EQ(s.size(), n);
        EXPECT_EQ(s.empty(), n == 0);
        EXPECT_TRUE(holds_numbered(v, n)) << n;
        ASSERT_EQ(v.piece_count(), (n + kChunk - 1) / kChunk) << n;
        std::size_t at = 0;
        for (const SamplePiece& p : v.pieces()) {
            EXPECT_EQ(p.times.size(), p.values.size());
            EXPECT_EQ(p.times.size(), std::min(kChunk, n - at));
            EXPECT_EQ(p.times.front(), static_cast<double>(at) / 10);
            at += p.times.size();
        }
        EXPECT_EQ(at, n);
        EXPECT_TRUE(v.piece(v.piece_count()).times.empty());
        if (n > 0) {
            EXPECT_EQ(s.value(n - 1), 20 + static_cast<double>(n - 1));
        }
    }
}

TEST(Samples, FromListsKeepsThePairs) {
    const std::vector<double> t = {0, 1, 2}, v = {5, 6};
    EXPECT_THAT(SamplesView(t, v).times(), ElementsAre(0, 1));
    EXPECT_THAT(SamplesView(t, v).values(), ElementsAre(5, 6));
    EXPECT_TRUE(SamplesView(std::vector<double>{}, v).empty());
    const Samples s(v, t);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.time(1), 6);
}

// A view shows what there was when it was taken, whatever the owner does afterwards: appends
// into the same last chunk, a longer chunk list, a clear.
TEST(Samples, AViewKeepsWhatItShowedWhileTheOwnerGoesOn) {
    for (std::size_t at : {std::size_t{3}, kChunk, kChunk + 5, 4 * kChunk + 1}) {
        Samples s = numbered(at);
        const SamplesView before = s.view();
        for (std::size_t i = at; i < at + 9 * kChunk; ++i)
            s.push_back(static_cast<double>(i) / 10, 20 + static_cast<double>(i));
        EXPECT_TRUE(holds_numbered(before, at)) << at;
        EXPECT_TRUE(holds_numbered(s.view(), at + 9 * kChunk)) << at;
        s.clear();
        EXPECT_TRUE(s.empty());
        EXPECT_TRUE(s.view().empty());
        EXPECT_EQ(s.memory_bytes(), 0u);
        EXPECT_TRUE(holds_numbered(before, at)) << at;
        s.push_back(-1, -1);
        EXPECT_THAT(s.view().values(), ElementsAre(-1));
        EXPECT_TRUE(holds_numbered(before, at)) << at;
    }
}

// Two owners of the same samples go their own ways: appending to one never shows in the other
// or in a view of either.
TEST(Samples, CopiesAppendIndependently) {
    for (std::size_t n : {std::size_t{0}, std::size_t{5}, kChunk, 2 * kChunk + 3}) {
        Samples a = numbered(n);
        const SamplesView of_a = a.view();
        Samples b = a;
        b.push_back(-1, -2);
        a.push_back(-3, -4);
        Samples c;
        c = b;
        c.push_back(-5, -6);
        EXPECT_TRUE(holds_numbered(of_a, n)) << n;
        ASSERT_EQ(a.size(), n + 1);
        ASSERT_EQ(b.size(), n + 1);
        ASSERT_EQ(c.size(), n + 2);
        EXPECT_EQ(a.value(n), -4);
        EXPECT_EQ(b.value(n), -2);
        EXPECT_EQ(c.value(n), -2);
        EXPECT_EQ(c.value(n + 1), -6);
        Samples moved = std::move(c);
        EXPECT_EQ(moved.size(), n + 2);
        EXPECT_EQ(moved.value(n + 1), -6);
        moved.push_back(-7, -8);
        EXPECT_EQ(moved.value(n + 2), -8);
    }
}

TEST(Samples, ViewsCompareBySamples) {
    const std::vector<double> t = {0, 1}, v = {2, 3};
    const Samples s(t, v);
    EXPECT_EQ(s.view(), SamplesView(t, v));
    EXPECT_NE(s.view(), SamplesView(t, std::vector<double>{2, 4}));
    EXPECT_NE(s.view(), SamplesView(std::vector<double>{0}, v));
    EXPECT_EQ(numbered(3 * kChunk).view(), numbered(3 * kChunk).view());
    const std::vector<double> nan = {std::numeric_limits<double>::quiet_NaN()};
    EXPECT_NE(SamplesView(nan, nan), SamplesView(nan, nan));  // as plain lists of doubles compare
}

// The two doubles, the chunks' bookkeeping and the last chunk's unused room together stay
// within 17 bytes a sample from an hour of readings at 10 a second on.
TEST(Samples, MemoryPerSampleOfLongChannels) {
    for (std::size_t n :
         {std::size_t{36'000}, std::size_t{36'000} + kChunk - 1, std::size_t{288'000}}) {
        const Samples s = numbered(n);
        const double per_sample = static_cast<double>(s.memory_bytes()) / static_cast<double>(n);
        EXPECT_GE(per_sample, 16.0) << n;
        EXPECT_LE(per_sample, 17.0) << n;
    }
}

}  // namespace
}  // namespace korvi
