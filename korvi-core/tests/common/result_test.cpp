#include "korvi/common/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace korvi {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return error("it is not a digit");
    return c - '0';
}

TEST(Result, CarriesValueOrReason) {
    auto good = parse_digit('7');
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "it is not a digit");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MovesOutMoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
    auto p = std::move(r).value();
    EXPECT_EQ(*p, 3);
}

TEST(Result, VoidStatus) {
    Status fine;
    EXPECT_TRUE(fine.ok());
    Status failed = error("the disk is full");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the disk is full");
}

}  // namespace
}  // namespace korvi
