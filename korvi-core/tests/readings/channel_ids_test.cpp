/*
 * Checks how a channel number maps to its kind, label and colour, and how a reader's channel count
 * sets the grid width that labels depend on. Numbers below 100 are wells, 100 to 199 block
 * references, and board sensors start at 200.
 */
#include "korvi/readings/channel_ids.hpp"

#include <gtest/gtest.h>
#include <set>

namespace korvi {
namespace {

TEST(ChannelIds, LabelsOnEachGrid) {
    struct Case {
        std::uint32_t channel, columns;
        const char* label;
    };
    // A well's row letter is channel / columns and its number is channel % columns + 1: 13 on 12
    // columns is row 1, column 1, so "B2". Board sensors subtract 200 first, so 213 is "B2 Board".
    // Zero columns act as one, which makes 7 "H1" and avoids a division by zero.
    for (const auto& c : {Case{0, 6, "A1"}, Case{6, 6, "B1"}, Case{5, 6, "A6"}, Case{13, 12, "B2"},
                          Case{3, 2, "B2"}, Case{95, 12, "H12"}, Case{100, 6, "BlockRef0"},
                          Case{105, 12, "BlockRef5"}, Case{199, 2, "BlockRef99"},
                          Case{213, 12, "B2 Board"}, Case{200, 6, "A1 Board"}, Case{7, 0, "H1"}}) {
        EXPECT_EQ(channel_label(c.channel, c.columns), c.label) << c.channel << " on " << c.columns;
    }
}

TEST(ChannelIds, KindsByRange) {
    EXPECT_TRUE(is_well(99));
    EXPECT_FALSE(is_well(100));
    EXPECT_TRUE(is_block_ref(100));
    EXPECT_TRUE(is_block_ref(199));
    EXPECT_FALSE(is_block_ref(200));
    EXPECT_TRUE(is_board_sensor(200));
}

TEST(ChannelIds, GridColumnsByChannelCount) {
    // An unknown count gets the middle width of 6.
    EXPECT_EQ(reader_grid_columns(std::nullopt), 6u);
    EXPECT_EQ(reader_grid_columns(1), 2u);
    EXPECT_EQ(reader_grid_columns(4), 2u);
    EXPECT_EQ(reader_grid_columns(5), 6u);
    EXPECT_EQ(reader_grid_columns(24), 6u);
    EXPECT_EQ(reader_grid_columns(25), 12u);
    EXPECT_EQ(reader_grid_columns(96), 12u);
}

TEST(ChannelIds, ColoursAreHexAndDistinctPerWell) {
    auto is_hex = [](const std::string& c) {
        return c.size() == 7 && c[0] == '#' &&
               c.find_first_not_of("0123456789ABCDEF", 1) == std::string::npos;
    };
    for (std::uint32_t count : {4u, 24u, 96u}) {
        std::set<std::string> seen;
        for (std::uint32_t id = 0; id < count; ++id) {
            auto c = channel_color(id, id, count);
            EXPECT_TRUE(is_hex(c)) << c;
            seen.insert(c);
        }
        // The set drops duplicates, so its size equals count only if no two wells share a colour.
        EXPECT_EQ(seen.size(), count) << count << " channels";
    }
    // Block references and board sensors take the five shared colours in turn by position.
    EXPECT_EQ(channel_color(100, 0, 24), "#6B6A64");
    EXPECT_EQ(channel_color(213, 4, 96), "#3F8A66");
    // Position 5 wraps round to the first of the five colours, the same as position 0.
    EXPECT_EQ(channel_color(101, 5, std::nullopt), "#6B6A64");
}

}  // namespace
}  // namespace korvi
