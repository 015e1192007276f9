// The reader's LEDs: the level set for all of them, the per-channel lines still to send,
// blinks, and the search for the lowest brightness at which a channel still reads (the LED
// steps down from full brightness while readings keep coming). Per-channel percents live
// with the channel's series in the recording.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <korvi/engine/session_context.hpp>
#include <korvi/protocol/reader_info.hpp>
#include <korvi/readings/recording.hpp>

namespace korvi {

// Percent of full brightness to the reader's 0-255 level.
std::uint8_t led_level(std::uint8_t percent);

// A running search for the lowest brightness at which a channel still reads.
struct BrightnessSearch {
    std::uint8_t percent = 100;          // the level being tried
    std::optional<std::uint8_t> lowest;  // the lowest level that still read
    double step_started = 0;             // when the current level was set
    bool operator==(const BrightnessSearch&) const = default;
};

// The LED rules need of the recording its series and of the reader map its grid (for the
// channel labels in sentences).
struct LedChannels {
    Recording& recording;
    std::uint32_t columns = 6;
};

class LedControl {
  public:
    // Each search level is held this long; a level that read goes down by a step.
    static constexpr double kSearchStepSeconds = 2.0;
    static constexpr std::uint8_t kSearchStepPercent = 5;
    // A blink lights the LED fully for this long.
    static constexpr double kBlinkSeconds = 0.5;

    // The channel's series; a channel first met after "all LEDs" was set shines at that
    // level, as the reader does.
    // Inline: every reading goes through here.
    ChannelSeries& series(Recording& recording, std::uint32_t channel) const {
        auto [it, inserted] = recording.series.try_emplace(channel);
        if (inserted) it->second.led = all_percent_;
        return it->second;
    }

    // All LEDs (no `id`) or one well's LED, in percent.
    void set(std::optional<std::uint32_t> id, std::uint8_t percent, LedChannels channels,
             SessionContext& ctx);
    void blink(std::uint32_t id, bool configured, double now);
    // `reader` is the configured reader, absent while none is.
    void find_lowest(std::uint32_t id, const ReaderInfo* reader, LedChannels channels,
                     SessionContext& ctx);
    void stop_finding(std::uint32_t id, LedChannels channels, SessionContext& ctx);
    // Ends every search and says why; each LED goes back to its own level.
    void stop_searches(std::string_view reason, LedChannels channels, SessionContext& ctx);
    // Blinks that are over, and one step of each due search.
    void tick(bool configured, LedChannels channels, SessionContext& ctx);
    // The lines that give a reader that just configured the LED levels of the recording.
    void restore(const ReaderInfo& info, const Recording& recording, SessionContext& ctx) const;

    // The per-channel lines (channel, level 0-255) still to send, taken out.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> take_queued() {
        return std::exchange(queued_, {});
    }
    bool has_queued() const { return !queued_.empty(); }
    std::uint8_t all_percent() const { return all_percent_; }
    const std::map<std::uint32_t, BrightnessSearch>& searches() const { return searches_; }

  private:
    std::uint8_t all_percent_ = 20;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> queued_;
    std::map<std::uint32_t, BrightnessSearch> searches_;
    std::map<std::uint32_t, double> blinks_;  // channel -> when its LED goes back after a blink
};

// Sends the per-channel LED lines (channel, level 0-255).
void send_channel_levels(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& levels,
                         SessionContext& ctx);

}  // namespace korvi
