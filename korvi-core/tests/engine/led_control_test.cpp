// The LED part on its own: levels on the reader's scale, what a reader that configures gets,
// blinks, and the lines a common level leaves queued. The brightness search through the
// engine is in readings_settings_test.cpp.
#include <korvi/engine/led_control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <korvi/protocol/reader_commands.hpp>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingContext;
using Levels = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

// Sets only the LED flag and the channel count; the other fields keep their defaults.
ReaderInfo led_reader(std::uint32_t channels) {
    ReaderInfo info;
    info.has_led = true;
    info.channel_count = channels;
    return info;
}

// The level is percent * 255 / 100, rounded: 1% is 2.55 and gives 3, 50% is 127.5 and gives 128.
// Above 100% it stays at 255. The plus sign makes a failure print a number and not a character.
TEST(LedLevel, PercentToTheReadersScaleRoundsAndCapsAtFull) {
    const std::pair<std::uint8_t, std::uint8_t> rows[] = {
        {0, 0}, {1, 3}, {20, 51}, {50, 128}, {99, 252}, {100, 255}, {101, 255}, {255, 255}};
    for (const auto& [percent, level] : rows) EXPECT_EQ(led_level(percent), level) << +percent;
}

TEST(LedControlRestore, OneLineWhenAllChannelsShineAlikeElseOnePerChannel) {
    LedControl leds;
    Recording recording;
    RecordingContext ctx;

    leds.restore(led_reader(3), recording, ctx);
    // Nothing has been set in this recording yet, so the channels share the default of 20% and a
    // single line is enough.
    EXPECT_THAT(ctx.lines, ElementsAre(all_led_command(led_level(20))));

    // Set one by one to the same level, the channels still shine alike.
    for (std::uint32_t ch = 0; ch < 3; ++ch) leds.series(recording, ch).led = 60;
    ctx.lines.clear();
    leds.restore(led_reader(3), recording, ctx);
    EXPECT_THAT(ctx.lines, ElementsAre(all_led_command(led_level(60))));

    // One differing channel is enough to switch to a line per channel, including those that still
    // share a level.
    leds.series(recording, 1).led = 10;
    ctx.lines.clear();
    leds.restore(led_reader(3), recording, ctx);
    EXPECT_THAT(ctx.lines, ElementsAre(led_command(0, led_level(60)), led_command(1, led_level(10)),
                                       led_command(2, led_level(60))));

    ctx.lines.clear();
    ReaderInfo dark = led_reader(3);
    dark.has_led = false;
    leds.restore(dark, recording, ctx);
    EXPECT_THAT(ctx.lines, IsEmpty());
}

TEST(LedControlSet, ACommonLevelReachesEveryWellAndDropsQueuedSingleLevels) {
    LedControl leds;
    Recording recording;
    RecordingContext ctx;
    // A single level waits in the queue instead of being sent at once. Channel numbers start at 0,
    // so channel 2 appears as A3.
    leds.set(2u, 70, {recording, 6}, ctx);
    EXPECT_TRUE(leds.has_queued());
    EXPECT_EQ(ctx.status, "LED A3 set to 70%");

    // 150% is capped to 100% in the line, the status and the stored levels. Unlike a single level,
    // the common one goes out directly.
    leds.set(std::nullopt, 150, {recording, 6}, ctx);
    EXPECT_FALSE(leds.has_queued()) << "the queued single level would undo the common one";
    EXPECT_THAT(ctx.lines, ElementsAre(all_led_command(255)));
    EXPECT_EQ(ctx.status, "All LEDs set to 100%");
    EXPECT_EQ(recording.series.at(2).led, 100);
    // Channel 5 was not set on its own before; it has to take the common level and not the 20%
    // default.
    EXPECT_EQ(leds.series(recording, 5).led, 100) << "a channel met later shines alike";
}

TEST(LedControlBlink, LightsFullyThenGoesBackToTheChannelsLevel) {
    LedControl leds;
    Recording recording;
    RecordingContext ctx;
    leds.series(recording, 1).led = 40;
    leds.blink(1, /*configured=*/false, ctx.time);
    EXPECT_FALSE(leds.has_queued()) << "no reader, no blink";

    leds.blink(1, true, ctx.time);
    // The blink queues full brightness without touching the channel's stored 40%. Taking the queue
    // empties it, so the later check sees only what the ticks add.
    EXPECT_EQ(leds.take_queued(), (Levels{{1, 255}}));
    // Two halves add up to the full blink time: the first tick comes too early to restore the
    // level, the second is just due.
    ctx.time += LedControl::kBlinkSeconds / 2;
    leds.tick(true, {recording, 6}, ctx);
    EXPECT_FALSE(leds.has_queued());
    ctx.time += LedControl::kBlinkSeconds / 2;
    leds.tick(true, {recording, 6}, ctx);
    EXPECT_EQ(leds.take_queued(), (Levels{{1, led_level(40)}}));
}

TEST(LedControlSearch, NeedsAConfiguredReaderWithAnLedOnThatChannel) {
    Recording recording;
    const ReaderInfo four = led_reader(4);
    ReaderInfo dark = four;
    dark.has_led = false;
    // Channel 3 is the last of four and channel 4 is one too far. The other rows fail for a reader
    // without LEDs and for no reader at all.
    const struct {
        const ReaderInfo* reader;
        std::uint32_t channel;
        bool starts;
    } rows[] = {{&four, 3, true}, {&four, 4, false}, {&dark, 0, false}, {nullptr, 0, false}};
    for (const auto& row : rows) {
        LedControl leds;
        RecordingContext ctx;
        // A refused search leaves no entry behind and sets the same status whatever the reason.
        leds.find_lowest(row.channel, row.reader, {recording, 6}, ctx);
        EXPECT_EQ(leds.searches().count(row.channel), row.starts ? 1u : 0u) << row.channel;
        if (!row.starts) {
            EXPECT_EQ(ctx.status, "Connect a reader with LEDs to find the lowest brightness.");
        }
    }
}

TEST(LedControlSearch, AReaderThatWentAwayEndsEverySearch) {
    LedControl leds;
    Recording recording;
    RecordingContext ctx;
    const ReaderInfo reader = led_reader(4);
    leds.find_lowest(0, &reader, {recording, 6}, ctx);
    leds.find_lowest(2, &reader, {recording, 6}, ctx);
    (void)leds.take_queued();
    // The first argument says that the reader is gone, which ends both searches in one tick and
    // names their channels in a single status.
    leds.tick(false, {recording, 6}, ctx);
    EXPECT_THAT(leds.searches(), IsEmpty());
    EXPECT_EQ(ctx.status,
              "Stopped finding the lowest brightness for A1, A3: the reader is not connected.");
    // The stored level of both channels, 20% or 51 on the reader's scale, is queued again, so that
    // a test level of the search does not remain.
    EXPECT_EQ(leds.take_queued(), (Levels{{0, led_level(20)}, {2, led_level(20)}}));
}

}  // namespace
}  // namespace korvi
