/*
 * Names and colours channels from their numeric ids. The column count from reader_grid_columns()
 * shapes both: it splits a well number into a row letter and a column number, and it decides which
 * palette a well uses. No state is kept, so a label or colour depends on the arguments alone.
 */
#include "korvi/readings/channel_ids.hpp"

#include <fmt/format.h>
#include <array>
#include <cmath>

namespace korvi {

std::uint32_t reader_grid_columns(std::optional<std::uint32_t> channel_count) {
    if (!channel_count) return 6;
    if (*channel_count <= 4) return 2;
    if (*channel_count <= 24) return 6;
    return 12;
}

namespace {

// Wells count along the rows from 0: with 6 columns, well 13 has row 13 / 6 = 2, letter C, and
// column 13 % 6 + 1 = 2, which gives C2.
std::string well_name(std::uint32_t well, std::uint32_t columns) {
    if (columns == 0) columns = 1;  // no grid has zero columns; keeps the division defined
    const char row = static_cast<char>('A' + well / columns);
    return fmt::format("{}{}", row, well % columns + 1);
}

}  // namespace

std::string channel_label(std::uint32_t channel, std::uint32_t columns) {
    if (is_block_ref(channel)) return fmt::format("BlockRef{}", channel - kBlockRefBase);
    if (is_well(channel)) return well_name(channel, columns);
    return well_name(channel - kBoardBase, columns) + " Board";
}

namespace {

constexpr std::array<const char*, 5> kAuxPalette = {"#6B6A64", "#7A4FB5", "#2F7D8C", "#8A6A2F",
                                                    "#3F8A66"};

constexpr std::array<const char*, 4> kPalette4 = {"#D9534F", "#2E86DE", "#27AE60", "#F39C12"};

constexpr std::array<const char*, 24> kPalette24 = {
    "#E6194B", "#3CB44B", "#FFC20E", "#4363D8", "#F58231", "#911EB4", "#42D4F4", "#F032E6",
    "#9BBB26", "#E377C2", "#469990", "#9A6324", "#800000", "#2CA02C", "#808000", "#000075",
    "#D62728", "#1F77B4", "#FF7F0E", "#8C564B", "#17BECF", "#BCBD22", "#7F7F7F", "#5E3C99",
};

// One hue per column and a lightness step per row, so neighbouring wells stay apart.
std::string palette96(std::uint32_t id) {
    const std::uint32_t col = id % 12, row = (id / 12) % 8;
    // Eight row steps of 3.75 degrees fill the 30 between two columns, so no two of the first 96
    // ids share a hue, and the largest, 330 + 26.25, stays below 360. Ids from 96 on repeat the
    // colours.
    const double h = col * 30.0 + row * 3.75;
    const double s = 0.70;
    const double l = 0.38 + 0.04 * row;
    const double c = (1 - std::fabs(2 * l - 1)) * s;
    const double hp = h / 60.0;
    const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) {
        r = c;
        g = x;
    } else if (hp < 2) {
        r = x;
        g = c;
    } else if (hp < 3) {
        g = c;
        b = x;
    } else if (hp < 4) {
        g = x;
        b = c;
    } else if (hp < 5) {
        r = x;
        b = c;
    } else {
        r = c;
        b = x;
    }
    const double m = l - c / 2;
    // Id 13 has hue 33.75 and lightness 0.42, so c = 0.588, x = 0.33075 and m = 0.126, which gives
    // #B67420.
    auto byte = [m](double v) { return static_cast<unsigned>(std::lround((v + m) * 255.0)); };
    return fmt::format("#{:02X}{:02X}{:02X}", byte(r), byte(g), byte(b));
}

}  // namespace

std::string channel_color(std::uint32_t channel, std::size_t position,
                          std::optional<std::uint32_t> channel_count) {
    // Channels that are not wells are coloured by position, the sixth repeating the first. A
    // well's colour ignores position, so it stays the same wherever the well is listed.
    if (!is_well(channel)) return kAuxPalette[position % kAuxPalette.size()];
    const std::uint32_t columns = reader_grid_columns(channel_count);
    if (columns == 2) return kPalette4[channel % kPalette4.size()];
    if (columns == 6) return kPalette24[channel % kPalette24.size()];
    return palette96(channel);
}

}  // namespace korvi
