#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvi/records/local_time.hpp"

namespace korvi {
namespace {

TEST(FormatLocalTime, Table) {
    struct Case {
        double t;
        std::int32_t offset;
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {0.0, 0, "%Y-%m-%dT%H:%M:%S%.6f%:z", "1970-01-01T00:00:00.000000+00:00"},
        {1700000000.123456, 0, "%Y-%m-%dT%H:%M:%S%.6f", "2023-11-14T22:13:20.123456"},
        {1700000000.5, -18000, "%Y-%m-%dT%H:%M:%S%.6f%:z", "2023-11-14T17:13:20.500000-05:00"},
        {1700000000.0, 7200, "%Y-%m-%dT%H:%M:%S%.6f%:z", "2023-11-15T00:13:20.000000+02:00"},
        {1700000000.0, 19800, "%z", "+0530"},
        {1700000000.0, 86400, "%H:%M%:z", "22:13+00:00"},  // a whole day is no offset
        {1700000000.0, -86399, "%:z", "-23:59"},
        {-1.5, 0, "%Y-%m-%d %H:%M:%S%.6f", "1969-12-31 23:59:58.500000"},
        {std::nan(""), 0, "%Y-%m-%dT%H:%M:%S", "1970-01-01T00:00:00"},
        {1709251199.0, 0, "%-d %b %Y %H:%M", "29 Feb 2024 23:59"},
        {1704067200.0, 0, "%-d %B %y, %a %A %j %e %%", "1 January 24, Mon Monday 001  1 %"},
        {1700000000.25, 0, "%S%.f|%.3f", "20.250|.250"},
        {1700000000.0, 0, "%S%.f!", "20!"},
        {1700000000.000001, 0, "%.f", ".000001"},
        {951782400.0, 0, "%F %T", "2000-02-29 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_local_time(c.t, c.offset, c.format), c.text) << c.format << " " << c.t;
}

TEST(FormatLocalTime, HugeTimesSaturateInsteadOfOverflowing) {
    auto big = format_local_time(1e300, 3600, "%Y");
    auto small = format_local_time(-1e300, -3600, "%Y");
    EXPECT_FALSE(big.empty());
    EXPECT_FALSE(small.empty());
    EXPECT_EQ(format_local_time(std::numeric_limits<double>::infinity(), 0, "%Y"), big);
}

TEST(ParseUtcDatetime, AcceptsTheFileFormOnly) {
    EXPECT_EQ(parse_utc_datetime("2023-11-14T22:13:20"), 1700000000.0);
    ASSERT_TRUE(parse_utc_datetime("2023-11-14T22:13:20.5"));
    EXPECT_DOUBLE_EQ(*parse_utc_datetime("2023-11-14T22:13:20.5"), 1700000000.5);
    for (const char* bad : {"", "2023-11-14", "2023-11-14 22:13:20", "2023-13-01T00:00:00",
                            "2023-02-29T00:00:00", "2023-11-14T22:13:20.", "2023-11-14T22:13:20Z",
                            "2023-11-14T24:00:00", "x023-11-14T22:13:20"})
        EXPECT_FALSE(parse_utc_datetime(bad)) << bad;
}

}  // namespace
}  // namespace korvi
