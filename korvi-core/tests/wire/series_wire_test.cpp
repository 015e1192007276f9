/*
 * Covers both directions of the series exchange: JSON queries decoded by series_query_from_value
 * and replies flattened to bytes by series_reply_bytes. The query tests are tables, pairing an
 * accepted text with the struct it must equal and a refused text with its exact error message. The
 * reply test encodes a flat run of doubles and decodes the bytes with read_reply, which shares no
 * code with the encoder. A changed default, error wording or record layout therefore fails here.
 */
#include "korvi/wire/series_wire.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace korvi {
namespace {

using nlohmann::json;

// expected is filled by position: channels, range, points, average_seconds, review, held. The
// array form of a query uses the same order.
struct Accepted {
    const char* text;
    SeriesQuery expected;
};

TEST(SeriesQueryJson, AcceptedForms) {
    // Object members may come in any order and unknown ones such as "x" are skipped; review and
    // held may be left out. Repeated channels stay repeated, a range may have equal ends, and a
    // negative average passes through. The largest points value, 18446744073709551615, is clamped
    // to 4294967295, while a channel id has no such clamp.
    const Accepted cases[] = {
        {R"({"channels":[],"points":64,"average_seconds":0})",
         {{}, std::nullopt, 64, 0, false, {}}},
        {R"({"channels":[1],"range":[10,10],"points":100,"average_seconds":0})",
         {{1}, std::array<double, 2>{10, 10}, 100, 0, false, {}}},
        {R"({"review":true,"average_seconds":2.5,"points":2048,"range":null,"channels":[3,3],"x":{}})",
         {{3, 3}, std::nullopt, 2048, 2.5, true, {}}},
        {R"([[1,2],null,100,0])", {{1, 2}, std::nullopt, 100, 0, false, {}}},
        {R"([[4294967295],[0.5,9.25],1,-1,true])",
         {{4294967295u}, std::array<double, 2>{0.5, 9.25}, 1, -1, true, {}}},
        // What the caller holds, by place in channels.
        {R"({"channels":[1,2],"points":64,"average_seconds":0,"held":[[3,2.5],null]})",
         {{1, 2}, std::nullopt, 64, 0, false, {HeldSamples{3, 2.5}, std::nullopt}}},
        {R"([[1],null,64,0,false,[[0,0]]])",
         {{1}, std::nullopt, 64, 0, false, {HeldSamples{0, 0}}}},
        {R"({"channels":[1],"points":64,"average_seconds":0,"held":null})",
         {{1}, std::nullopt, 64, 0, false, {}}},
        // A target beyond any plot keeps everything.
        {R"({"channels":[1],"points":18446744073709551615,"average_seconds":0})",
         {{1}, std::nullopt, std::numeric_limits<std::uint32_t>::max(), 0, false, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto q = series_query_from_value(json::parse(c.text));
        // ASSERT leaves the test here, so *q is not read when decoding failed.
        ASSERT_TRUE(q.ok()) << q.error();
        EXPECT_EQ(*q, c.expected);
    }
}

TEST(SeriesQueryJson, RefusedQueries) {
    // A message is built from the inside out: the reason, then the element, the field and the
    // struct. When several members are missing, the first in field order is named: {"channels":[]}
    // lacks points and average_seconds but reports points. A number of the right type but out of
    // range is an "invalid value" (-1), one of another type an "invalid type" (64.5).
    const std::pair<const char*, const char*> cases[] = {
        {R"("all")", R"(invalid type: string "all", expected struct SeriesQuery)"},
        {R"([[1],null,100])", "invalid length 3, expected struct SeriesQuery with 4 to 6 elements"},
        {R"([[1],null,100,0,false,null,1])",
         "invalid length 7, expected struct SeriesQuery with 4 to 6 elements"},
        {R"({"points":64,"average_seconds":0})", "missing field `channels` of struct SeriesQuery"},
        {R"({"channels":[],"average_seconds":0})", "missing field `points` of struct SeriesQuery"},
        {R"({"channels":[]})", "missing field `points` of struct SeriesQuery"},
        {R"({"channels":[],"points":64})", "missing field `average_seconds` of struct SeriesQuery"},
        {R"({"channels":[],"points":-1,"average_seconds":0})",
         "invalid value: integer `-1`, expected u64 in field `points` of struct SeriesQuery"},
        {R"({"channels":[],"points":64.5,"average_seconds":0})",
         "invalid type: floating point `64.5`, expected u64 in field `points` of struct "
         "SeriesQuery"},
        {R"({"channels":[4294967296],"points":64,"average_seconds":0})",
         "invalid value: integer `4294967296`, expected u32 at element 0 in field `channels` of "
         "struct SeriesQuery"},
        {R"({"channels":[],"range":[1],"points":64,"average_seconds":0})",
         "invalid length 1, expected a pair of numbers in field `range` of struct SeriesQuery"},
        {R"({"channels":[],"range":[1,"2"],"points":64,"average_seconds":0})",
         R"(invalid type: string "2", expected f64 in field `range` of struct SeriesQuery)"},
        {R"({"channels":[1],"points":64,"average_seconds":0,"held":[[1.5,2]]})",
         "invalid value: `1.5`, expected a count of samples at element 0 in field `held` of "
         "struct SeriesQuery"},
        {R"({"channels":[1,2],"points":64,"average_seconds":0,"held":[null,[-1,2]]})",
         "invalid value: `-1`, expected a count of samples at element 1 in field `held` of "
         "struct SeriesQuery"},
        {R"({"channels":[1],"points":64,"average_seconds":0,"review":1})",
         "invalid type: integer `1`, expected a boolean in field `review` of struct SeriesQuery"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto q = series_query_from_value(json::parse(text));
        ASSERT_FALSE(q.ok());
        EXPECT_EQ(q.error(), reason);
    }
}

// What the page does with the reply: view it as 64-bit floats and walk it record by record.
struct Record {
    double id;
    std::vector<double> times, values;
};
// A record is id, n, then n times, then n values, so it takes 2 + 2n doubles. Empty input gives an
// empty list.
std::vector<Record> read_reply(const std::vector<std::uint8_t>& bytes) {
    // EXPECT, because ASSERT macros return void and do not compile in a function that returns a
    // vector.
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::vector<double> f(bytes.size() / 8);
    for (std::size_t i = 0; i < f.size(); ++i) {
        std::uint64_t bits = 0;
        // Starts at the highest byte, so the result does not depend on the byte order of the host.
        // For 13.0 it takes 0x40, then 0x402A, and six zero bytes shift that up to
        // 0x402A000000000000.
        for (int b = 7; b >= 0; --b) bits = bits << 8 | bytes[i * 8 + static_cast<std::size_t>(b)];
        std::memcpy(&f[i], &bits, 8);
    }
    std::vector<Record> out;
    for (std::size_t at = 0; at + 2 <= f.size();) {
        const auto n = static_cast<std::size_t>(f[at + 1]);
        Record r{f[at], {}, {}};
        r.times.assign(f.begin() + static_cast<std::ptrdiff_t>(at + 2),
                       f.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
        r.values.assign(f.begin() + static_cast<std::ptrdiff_t>(at + 2 + n),
                        f.begin() + static_cast<std::ptrdiff_t>(at + 2 + 2 * n));
        out.push_back(std::move(r));
        // For the reply below, at goes 0, 8, 10, 14: three points take 8 doubles, none take 2, one
        // takes 4.
        at += 2 + 2 * n;
    }
    return out;
}

TEST(SeriesReplyBytes, RoundTripsThroughThePagesReading) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SeriesReply reply = {
        13,  3, 0.0,           0.5,    1.0, 36.5, nan, -273.15,  // channel 13, a gap in the middle
        100, 0,                                                  // a channel with no points yet
        2,   1, 1767225600.25, 1e-300,
    };
    const auto bytes = series_reply_bytes(reply);
    // Eight bytes per number and nothing around them: 14 numbers give 112 bytes.
    ASSERT_EQ(bytes.size(), reply.size() * 8);
    // 13.0 as binary64 is 0x402A000000000000, least significant byte first.
    const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x2A, 0x40}));

    const auto records = read_reply(bytes);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 13);
    EXPECT_EQ(records[0].times, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(records[0].values[0], 36.5);
    // NaN is unequal to itself, so comparing the whole vector would fail; the values are checked
    // one by one.
    EXPECT_TRUE(std::isnan(records[0].values[1]));
    EXPECT_EQ(records[0].values[2], -273.15);
    EXPECT_EQ(records[1].id, 100);
    EXPECT_TRUE(records[1].times.empty());
    EXPECT_EQ(records[2].times, (std::vector<double>{1767225600.25}));
    // Exact equality also rules out a detour through 32-bit floats, where 1e-300 would become 0.
    EXPECT_EQ(records[2].values, (std::vector<double>{1e-300}));
}

TEST(SeriesReplyBytes, NoRecordsIsZeroBytes) {
    EXPECT_TRUE(series_reply_bytes(SeriesReply{}).empty());
}

}  // namespace
}  // namespace korvi
