// Channel numbers and their names: wells on the reader's grid, block references, board sensors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvi {

// Block reference n has the channel 100 + n.
inline constexpr std::uint32_t kBlockRefBase = 100;
// The infrared board sensor of well w has the channel 200 + w.
inline constexpr std::uint32_t kBoardBase = 200;

// The three ranges of channel numbers: wells (physical sensors), block references, board sensors.
inline constexpr bool is_well(std::uint32_t channel) {
    return channel < kBlockRefBase;
}
inline constexpr bool is_block_ref(std::uint32_t channel) {
    return channel >= kBlockRefBase && channel < kBoardBase;
}
inline constexpr bool is_board_sensor(std::uint32_t channel) {
    return channel >= kBoardBase;
}

// Columns of the reader's grid: 2 up to 4 channels, 6 up to 24, 12 above; 6 while no reader
// has identified itself (no channel count).
std::uint32_t reader_grid_columns(std::optional<std::uint32_t> channel_count);

// "A1" style well names on a grid of `columns` columns, "BlockRef{n}", "{well} Board".
std::string channel_label(std::uint32_t channel, std::uint32_t columns);

// The colour of a channel ("#RRGGBB"). Physical channels take the colour of their well in the
// palette of the reader model (chosen by channel count, as for the grid); block references and
// board sensors take turns in a palette of five by their position among the listed channels.
std::string channel_color(std::uint32_t channel, std::size_t position,
                          std::optional<std::uint32_t> channel_count);

}  // namespace korvi
