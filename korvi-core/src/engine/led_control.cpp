/*
 * Controls the LED brightness of the wells: fixed levels, short blinks and a search for the lowest
 * brightness at which a channel still reads. Changes to one channel are added to queued_, while a
 * common level and the levels restored to a reader are sent at once. The level chosen for a
 * channel stays in its series, and blinks and searches never overwrite it, so it is what they
 * return to. tick drives both by time, so it has to be called repeatedly.
 */
#include <korvi/engine/led_control.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <korvi/protocol/reader_commands.hpp>
#include <korvi/readings/channel_ids.hpp>

namespace korvi {

// Maps percent to 0..255, rounded to nearest, with anything above 100 treated as 100. For 50 it
// computes (12750 + 50) / 100 = 128, and for 1 it gives 3. The arithmetic is done in unsigned
// because 100 * 255 does not fit in eight bits.
std::uint8_t led_level(std::uint8_t percent) {
    const unsigned p = std::min<unsigned>(percent, 100);
    return static_cast<std::uint8_t>((p * 255 + 50) / 100);
}

void send_channel_levels(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& levels,
                         SessionContext& ctx) {
    for (const auto& [channel, level] : levels) ctx.send_line(led_command(channel, level));
}

void LedControl::set(std::optional<std::uint32_t> id, std::uint8_t percent, LedChannels channels,
                     SessionContext& ctx) {
    percent = std::min<std::uint8_t>(percent, 100);
    if (!id) {
        // Kept for channels that have no series yet; restore falls back on it for them.
        all_percent_ = percent;
        for (auto& [ch, s] : channels.recording.series) {
            if (is_well(ch)) s.led = percent;
        }
        // Queued single-channel levels would undo the new common one.
        queued_.clear();
        ctx.send_line(all_led_command(led_level(percent)));
        ctx.set_status(fmt::format("All LEDs set to {}%", percent));
        return;
    }
    if (!is_well(*id)) return;
    series(channels.recording, *id).led = percent;
    queued_.emplace_back(*id, led_level(percent));
    ctx.set_status(fmt::format("LED {} set to {}%",
                               channels.recording.channel_label(*id, channels.columns), percent));
}

// Shows full brightness until the stored time. Blinking again before then moves the end later, as
// there is one entry per channel.
void LedControl::blink(std::uint32_t id, bool configured, double now) {
    if (!is_well(id) || !configured) return;
    queued_.emplace_back(id, led_level(100));
    blinks_[id] = now + kBlinkSeconds;
}

void LedControl::find_lowest(std::uint32_t id, const ReaderInfo* reader, LedChannels channels,
                             SessionContext& ctx) {
    // A search already running goes on undisturbed; a second request does not restart it.
    if (!is_well(id) || searches_.count(id) > 0) return;
    const std::string label = channels.recording.channel_label(id, channels.columns);
    if (!reader || !reader->has_led || id >= reader->channel_count) {
        ctx.set_status("Connect a reader with LEDs to find the lowest brightness.");
        return;
    }
    // The search starts at 100 % with no result. The step time matters, since only readings from
    // then on count for this level.
    searches_[id] = BrightnessSearch{100, std::nullopt, ctx.now()};
    series(channels.recording, id).lowest_led.reset();
    queued_.emplace_back(id, led_level(100));
    ctx.set_status(fmt::format("Finding the lowest brightness for {}\u2026", label));
}

void LedControl::stop_finding(std::uint32_t id, LedChannels channels, SessionContext& ctx) {
    auto it = searches_.find(id);
    if (it == searches_.end()) return;
    searches_.erase(it);
    queued_.emplace_back(id, led_level(series(channels.recording, id).led));
    ctx.set_status(fmt::format("Stopped finding the lowest brightness for {}.",
                               channels.recording.channel_label(id, channels.columns)));
}

// Ends all searches at once and queues each channel's own level, with a single status line naming
// them together.
void LedControl::stop_searches(std::string_view reason, LedChannels channels, SessionContext& ctx) {
    if (searches_.empty()) return;
    std::vector<std::string> labels;
    for (const auto& [id, search] : searches_) {
        labels.push_back(channels.recording.channel_label(id, channels.columns));
        queued_.emplace_back(id, led_level(series(channels.recording, id).led));
    }
    searches_.clear();
    ctx.set_status(fmt::format("Stopped finding the lowest brightness for {}: {}.",
                               fmt::join(labels, ", "), reason));
}

// Ends the blinks that are due, then moves each search on by at most one step. Blinks are handled
// even without a configured reader, whereas searches are stopped then.
void LedControl::tick(bool configured, LedChannels channels, SessionContext& ctx) {
    const double now = ctx.now();
    for (auto it = blinks_.begin(); it != blinks_.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        const std::uint32_t id = it->first;
        it = blinks_.erase(it);
        // While a search runs, it decides the level; going back to the channel's own one here
        // would spoil the step being measured.
        if (searches_.count(id) == 0)
            queued_.emplace_back(id, led_level(series(channels.recording, id).led));
    }
    if (searches_.empty()) return;
    if (!configured) {
        stop_searches("the reader is not connected", channels, ctx);
        return;
    }
    for (auto it = searches_.begin(); it != searches_.end();) {
        BrightnessSearch& search = it->second;
        const std::uint32_t id = it->first;
        if (now - search.step_started < kSearchStepSeconds) {
            ++it;
            continue;
        }
        ChannelSeries& s = series(channels.recording, id);
        // The level read when a reading with a signal arrived while it was lit.
        const bool read = s.last_seen && *s.last_seen >= search.step_started &&
                          (s.frequency ? *s.frequency > 0 : s.latest().has_value());
        if (read) search.lowest = search.percent;
        if (read && search.percent > 0) {
            // The last step stops at 0 when less than a full step remains, because the cast to
            // eight bits would otherwise wrap to a bright level.
            search.percent = static_cast<std::uint8_t>(
                search.percent > kSearchStepPercent ? search.percent - kSearchStepPercent : 0);
            search.step_started = now;
            queued_.emplace_back(id, led_level(search.percent));
            ctx.mark_view_changed();
            ++it;
            continue;
        }
        // Done: the channel stopped reading (or read at 0 %).
        const std::string label = channels.recording.channel_label(id, channels.columns);
        // Holds the last level that gave a reading, which is one step above the one that failed.
        // It stays empty if even 100 % gave none.
        s.lowest_led = search.lowest;
        queued_.emplace_back(id, led_level(s.led));
        if (search.lowest) {
            ctx.set_status(
                fmt::format("Lowest reading brightness for {}: {}%", label, *search.lowest));
        } else {
            ctx.set_status(fmt::format("{} does not read even at full brightness.", label));
        }
        it = searches_.erase(it);
    }
}

// Only a reader with LEDs gets LED lines: one without answers "! Unknown command".
void LedControl::restore(const ReaderInfo& info, const Recording& recording,
                         SessionContext& ctx) const {
    if (!info.has_led) return;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> levels;
    for (std::uint32_t ch = 0; ch < info.channel_count; ++ch) {
        const ChannelSeries* s = recording.find(ch);
        levels.emplace_back(ch, led_level(s ? s->led : all_percent_));
    }
    // One line when every channel shines at the same level, whatever set it.
    const bool uniform = std::all_of(levels.begin(), levels.end(), [&](const auto& l) {
        return l.second == levels.front().second;
    });
    // The empty test is needed besides uniform, which is true for an empty list too, because
    // front() is not allowed on one. A reader without channels gets the common level.
    if (levels.empty() || uniform) {
        ctx.send_line(
            all_led_command(levels.empty() ? led_level(all_percent_) : levels.front().second));
    } else {
        send_channel_levels(levels, ctx);
    }
}

}  // namespace korvi
