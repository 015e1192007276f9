#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "korvi/records/gzip.hpp"

namespace korvi {
namespace {

using ::testing::StartsWith;

std::string compress(std::string_view s) {
    auto z = gzip_compress(s);
    EXPECT_TRUE(z.ok());
    return z.ok() ? *z : std::string();
}

TEST(Gzip, RoundTripsAndWritesTheFixedHeader) {
    std::mt19937 rng(3);
    std::string big;
    for (int i = 0; i < 200000; ++i) big += std::to_string(rng() % 1000) + ",";
    for (const std::string& content : {std::string(), std::string("A1_Timestamp (s)\r\n"), big}) {
        auto z = compress(content);
        // Magic, deflate, no flags, time 0, no extra flags at level 6, system 255.
        ASSERT_GE(z.size(), 18u);
        EXPECT_EQ(z.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
        auto back = read_gzip_csv(z);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, content);
    }
}

TEST(Gzip, OnlyTheFirstMemberIsRead) {
    auto joined = compress("first") + compress("second");
    auto back = read_gzip_csv(joined);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "first");
    auto with_junk = read_gzip_csv(compress("first") + "trailing junk");
    ASSERT_TRUE(with_junk);
    EXPECT_EQ(*with_junk, "first");
}

TEST(Gzip, CorruptInputGivesTheDecodersReason) {
    const std::string good = compress("A1_Timestamp (s),A1_Temp (C)\r\n0.000000,20.0000\r\n");
    std::string bad_crc = good;
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    std::string bad_length = good;
    bad_length[bad_length.size() - 2] ^= 0x01;
    std::string bad_data = good;
    bad_data[10] = '\xff';
    struct Case {
        std::string bytes, error;
    };
    const Case cases[] = {
        {"", "it isn't a gzipped CSV (unexpected end of file)"},
        {"A1_Timestamp (s),A1_Temp (C)\r\n", "it isn't a gzipped CSV (incorrect header check)"},
        {good.substr(0, 5), "it isn't a gzipped CSV (unexpected end of file)"},
        {good.substr(0, good.size() - 3), "it isn't a gzipped CSV (unexpected end of file)"},
        {bad_crc, "it isn't a gzipped CSV (incorrect data check)"},
        {bad_length, "it isn't a gzipped CSV (incorrect length check)"},
        {bad_data, "it isn't a gzipped CSV (invalid block type)"},
    };
    for (const auto& c : cases) {
        auto r = read_gzip_csv(c.bytes);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Gzip, DecompressedSizeIsBounded) {
    // A small stream that unpacks to a lot: refused before it is held in memory.
    auto bomb = compress(std::string(10 << 20, '0'));
    EXPECT_LT(bomb.size(), 20000u);
    auto refused = read_gzip_csv(bomb, 1 << 20);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "its content is larger than 1 MiB, the most this app reads");
    EXPECT_TRUE(read_gzip_csv(bomb, 10 << 20));
}

}  // namespace
}  // namespace korvi
