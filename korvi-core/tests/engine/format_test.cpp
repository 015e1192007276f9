/*
 * Checks the helpers that turn raw values into display text: durations, clock times, file names
 * and strings with control characters. They are called as plain functions with no shared state,
 * and most cases sit on a boundary where rounding, wrapping or decoding changes the result.
 */
#include <korvi/engine/format.hpp>

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(FormatDuration, RoundsToTheUnitOfTheSentence) {
    // Seconds are used below 90 s, minutes below 90 min, then hours. Rounding comes first: 89.6 s
    // becomes 90 s and so 2 min, and 7170 s is 119.5 min, which gives 2 h.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 s"},     {-5, "0 s"},    {89.4, "89 s"},   {89.6, "2 min"},  {90, "2 min"},
        {149, "2 min"}, {150, "3 min"}, {3570, "60 min"}, {5399, "90 min"}, {5400, "1 h 30 min"},
        {7170, "2 h"},  {7200, "2 h"},  {86400, "24 h"},  {90000, "25 h"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(FormatDuration, SurvivesValuesThatAreNotTimes) {
    // NaN fails every ordered comparison, so it needs handling of its own.
    EXPECT_EQ(format_duration(std::numeric_limits<double>::quiet_NaN()), "0 s");
    EXPECT_EQ(format_duration(-std::numeric_limits<double>::infinity()), "0 s");
    EXPECT_FALSE(format_duration(std::numeric_limits<double>::infinity()).empty());
}

TEST(FormatTimestamp, ShowsLocalHoursAndMinutes) {
    // The 59.9 seconds are cut off, not rounded up to 09:16. Adding 14 h 45 min reaches exactly
    // 24:00, shown as 00:00.
    const double t = 1'767'225'600.0 + 9 * 3600 + 15 * 60 + 59.9;  // 2026-01-01 09:15:59.9 UTC
    const struct {
        std::int32_t offset;
        const char* text;
    } cases[] = {
        {0, "09:15"},
        {3600, "10:15"},
        {-10 * 3600, "23:15"},
        {14 * 3600 + 45 * 60, "00:00"},
        {-(9 * 3600 + 16 * 60), "23:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_timestamp(t, c.offset), c.text) << c.offset;
    EXPECT_EQ(format_timestamp(0, 0), "00:00");
    EXPECT_EQ(format_timestamp(-1, 0), "23:59");  // before the epoch still names a time of day
}

TEST(FileNameOf, TakesTheLastPathComponent) {
    EXPECT_EQ(file_name_of("C:\\data\\run.csv"), "run.csv");
    EXPECT_EQ(file_name_of("a/b\\c"), "c");
    EXPECT_EQ(file_name_of("a\\b/c"), "c");
    EXPECT_EQ(file_name_of("run.csv"), "run.csv");
    EXPECT_EQ(file_name_of("/home/u/runs/"), "");
    EXPECT_EQ(file_name_of(""), "");
}

TEST(ControlsToSpaces, TurnsC0DelAndC1IntoSpaces) {
    // The literal is split because a hex escape takes in all hex digits that follow, and d is one.
    EXPECT_EQ(controls_to_spaces("a\tb\nc\x7f"
                                 "d"),
              "a b c d");
    // Each C1 control is two bytes in UTF-8 but becomes one space.
    EXPECT_EQ(controls_to_spaces("x\xc2\x85y\xc2\x9f"
                                 "z"),
              "x y z");
    EXPECT_EQ(controls_to_spaces("caf\xc3\xa9 \xc2\xa0!"), "caf\xc3\xa9 \xc2\xa0!");
    // Bytes that form no complete character stay unchanged.
    EXPECT_EQ(controls_to_spaces("\xff\xc2"), "\xff\xc2");
}

}  // namespace
}  // namespace korvi
