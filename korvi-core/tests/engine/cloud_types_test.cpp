#include <korvi/engine/cloud_types.hpp>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(PreviewNote, FileAndLiveNotesWriteWholeNumbersAsDigitsAndOthersShortest) {
    struct Case {
        int kind;
        double a, b;
        const char* note;
    } const cases[] = {
        {1, 2048, 1'770'000'000'123, "file:2048:1770000000123"},
        {1, 0, -0.0, "file:0:0"},
        {1, -5, 0.5, "file:-5:0.5"},
        {1, 1e20, 1e21, "file:9223372036854775807:1e+21"},  // digits saturate at 64 bits
        {1, 1e19, -1e19, "file:9223372036854775807:-9223372036854775808"},
        {1, std::nan(""), std::numeric_limits<double>::infinity(), "file:nan:inf"},
        {0, 7, 1.25, "live:1.25"},
        {2, 7, 3, "live:3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_note(c.kind, c.a, c.b), c.note) << c.kind << ' ' << c.a << ' ' << c.b;
}

}  // namespace
}  // namespace korvi
