// Reader settings: block temperature, board temperatures, IR mode, the reader's name, LEDs
// and the brightness search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scenario.hpp"

namespace korvi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sends setting commands through the engine and checks the lines that go to the reader, the status
// text, the view and the recording. Most tests connect first, because without a link a setting may
// be stored but no line is sent. Some LED levels wait for a tick, so those tests run the clock
// before they look at the lines. The brightness search needs both: the clock moves it on, while
// the test answers as the sensor would. Extra scenarios inside a test stand for a second reader
// that must not share state with the first.
class Settings : public ::testing::Test {
  protected:
    void connect(InfoFields fields = {}, std::optional<std::string> ir_mode = std::nullopt) {
        auto info = info_record(fields);
        if (ir_mode) info["ir_mode"] = *ir_mode;
        link = s.connect(usb_candidate("/dev/ttyACM0"), info);
    }
    // Keeps only the reader lines among the command's effects, so an empty result does not mean
    // that nothing else happened.
    std::vector<std::string> lines(Command c) { return lines_of(s.command(std::move(c))); }

    Scenario s;
    LinkId link = 0;
};

TEST_F(Settings, TemperatureTargetInEitherDialect) {
    connect({.has_peltier = true, .firmware_version = "1.2.0"});
    // The target goes out with one decimal. 37.25 is exact in binary and lies halfway, and
    // rounding to the even digit gives 37.2; the status shows the same rounded number.
    EXPECT_THAT(lines(cmd::SetTempControl{true, 37.25}), ElementsAre("temp set 37.2"));
    EXPECT_EQ(s.engine().status(), "Target temperature set to 37.2\u00B0C");
    // Off is sent as a target of -1 in this dialect, and the 30 given with it does not reach the
    // reader.
    EXPECT_THAT(lines(cmd::SetTempControl{false, 30}), ElementsAre("temp set -1"));
    EXPECT_EQ(s.engine().status(), "Temperature control disabled");

    Scenario old;
    const LinkId l = old.connect(usb_candidate("/dev/ttyACM0"),
                                 info_record({.has_peltier = true, .firmware_version = "1.1.9"}));
    (void)l;
    // Version 1.1.9 still gets the joined command word, while 1.2.0 above already gets the spaced
    // one.
    EXPECT_THAT(lines_of(old.command(cmd::SetTempControl{true, 40})), ElementsAre("settemp 40.0"));
}

TEST_F(Settings, TemperatureWithoutALinkKeepsTheSetting) {
    // No reader was ever connected, so nothing can be sent, yet the target is stored and the
    // status is written as usual.
    EXPECT_THAT(lines(cmd::SetTempControl{false, 31.5}), IsEmpty());
    EXPECT_EQ(s.engine().status(), "Temperature control disabled");
    EXPECT_EQ(s.engine().temperature().target, 31.5);
    auto v = s.view();
    EXPECT_FALSE(v.temp_control.enabled);
    EXPECT_EQ(v.temp_control.target, 31.5);
}

TEST_F(Settings, BoardTemperaturesOffRemovesBoardChannelsAndTheirNotes) {
    connect({.channels = 24, .reader_type = "mlx_ir_smd"});
    s.command(cmd::StartRecording{});
    EXPECT_THAT(lines(cmd::SetBoardTemps{true}), ElementsAre("ir boardtemp on"));
    EXPECT_EQ(s.engine().status(), "IR sensor temps enabled");
    // Creates two board channels, 200 and 213, and the plain well 13, so that the removal has
    // something to leave alone.
    s.feed(link, data_line(0, 0, 30, "IR_SMD_BDTMP") + data_line(0, 13, 30, "IR_SMD_BDTMP") +
                     data_line(0, 13, 25));
    // Channel 213 is the board of well 13. The next two notes belong to the well itself and to no
    // channel, and both must survive.
    s.command(cmd::AddAnnotation{213u, std::nullopt, "board note"});
    s.command(cmd::AddAnnotation{13u, std::nullopt, "well note"});
    s.command(cmd::AddAnnotation{std::nullopt, std::nullopt, "global"});
    // Taken after the notes were added, so only the switching off lies between the two revisions.
    const auto rev = s.view().recording.data_rev;

    EXPECT_THAT(lines(cmd::SetBoardTemps{false}), ElementsAre("ir boardtemp off"));
    EXPECT_EQ(s.engine().status(), "IR sensor temps disabled");
    const Recording& r = s.engine().recording();
    EXPECT_FALSE(r.find(200));
    EXPECT_FALSE(r.find(213));
    ASSERT_EQ(r.annotations.size(), 2u);
    EXPECT_EQ(r.annotations[0].text, "well note");
    EXPECT_EQ(r.annotations[1].text, "global");
    // Two channels disappear, but the revision rises by one for the whole removal.
    EXPECT_EQ(s.view().recording.data_rev, rev + 1);
}

TEST_F(Settings, IrModeOnlyForSmdReadersThatReportADifferentMode) {
    {
        Scenario plain;
        auto info = info_record({.reader_type = "mlx_ir"});
        info["ir_mode"] = "medical";
        plain.connect(usb_candidate("/dev/ttyACM0"), info);
        // The status is compared with its earlier text, because a refused request must be silent
        // as well as send nothing.
        const std::string before = plain.engine().status();
        EXPECT_THAT(lines_of(plain.command(cmd::SetIrMode{IrMode::extended})), IsEmpty());
        EXPECT_EQ(plain.engine().status(), before);
    }
    connect({.reader_type = "mlx_ir_smd"}, "medical");
    EXPECT_THAT(lines(cmd::SetIrMode{IrMode::medical}), IsEmpty());
    EXPECT_THAT(lines(cmd::SetIrMode{IrMode::extended}), ElementsAre("ir mode extended"));
    EXPECT_EQ(s.engine().status(), "Switching IR measurement mode to High Accuracy\u2026");
    // The request is kept apart from the reported mode until the reader confirms it.
    EXPECT_EQ(s.engine().requested_ir_mode(), IrMode::extended);
    // The reported mode changes only when the reader says so.
    EXPECT_EQ(s.view().reader->ir_mode, IrMode::medical);
    // Compared with the reported mode, which is still medical, and not with the pending request,
    // so nothing is sent.
    EXPECT_THAT(lines(cmd::SetIrMode{IrMode::medical}), IsEmpty());
}

TEST_F(Settings, IrModeNeedsAReportedMode) {
    connect({.reader_type = "mlx_ir_smd"});
    // With no reported mode there is nothing to compare with, so even a supported reader type gets
    // no command.
    EXPECT_THAT(lines(cmd::SetIrMode{IrMode::extended}), IsEmpty());
}

TEST_F(Settings, RenameReaderTrimsAndNeedsALink) {
    EXPECT_THAT(lines(cmd::RenameReader{"Bench"}), IsEmpty());
    connect();
    const std::string before = s.engine().status();
    // Blanks, a tab, control characters and the two bytes of U+0085 are all trimmed away. What is
    // left is empty, so the name and the status stay as they were.
    EXPECT_THAT(lines(cmd::RenameReader{" \t\x01\x7f\xc2\x85 "}), IsEmpty());
    EXPECT_EQ(s.engine().status(), before);
    // The line break inside the name becomes a space; left in, it would cut the command in two.
    EXPECT_THAT(lines(cmd::RenameReader{"  Lab\nBench 2  "}),
                ElementsAre("sensor name Lab Bench 2"));
    EXPECT_EQ(s.engine().status(), "Renamed reader to \u201CLab Bench 2\u201D");
    EXPECT_EQ(s.engine().connected_reader().info()->sensor_name, "Lab Bench 2");
    EXPECT_EQ(s.view().reader->name, "Lab Bench 2");
    // White space of every kind goes from both ends: ogham, medium mathematical, ideographic.
    EXPECT_THAT(lines(cmd::RenameReader{"\u1680\u205F Bench 3\u3000\u205F"}),
                ElementsAre("sensor name Bench 3"));
    EXPECT_EQ(s.engine().status(), "Renamed reader to \u201CBench 3\u201D");
}

TEST_F(Settings, LedLevelsGoOutOnTheNextTick) {
    connect({.has_led = true});
    // 50 % of 255 is 127.5, sent as 128. This first level goes out with the command itself, while
    // the one for channel 2 right after it has to wait for a tick.
    EXPECT_THAT(lines(cmd::SetLed{std::nullopt, 50}), ElementsAre("allled 128"));
    EXPECT_EQ(s.view().led_percent, 50);
    EXPECT_THAT(lines(cmd::SetLed{2u, 100}), IsEmpty());
    EXPECT_THAT(lines_of(s.run_for(0.15)), ElementsAre("led 2 255"));
    auto v = s.view();
    EXPECT_EQ(v.channels[2].led, 100);
    // Channel 2 has its own level, and the others follow the common one.
    EXPECT_EQ(v.channels[1].led, 50);
    // A channel that reports only now shines at the common level too.
    s.command(cmd::StartRecording{});
    s.feed(link, data_line(0, 3, 20.0));
    EXPECT_EQ(s.view().channels[3].led, 50);
}

TEST_F(Settings, BlinkLightsFullyThenRestores) {
    connect({.has_led = true});
    s.command(cmd::SetLed{1u, 30});
    // Lets the 30 % level go out first, so that it is not among the lines checked below.
    s.run_for(0.15);
    s.command(cmd::BlinkLed{1});
    EXPECT_THAT(lines_of(s.run_for(0.15)), ElementsAre("led 1 255"));
    // The blink ends by itself and returns to the channel's own level: 30 % of 255 is 76.5, sent
    // as 77.
    EXPECT_THAT(lines_of(s.run_for(0.6)), ElementsAre("led 1 77"));
}

// The channel keeps reading down to 10 % and goes quiet at 5 %.
TEST_F(Settings, BrightnessSearchFindsTheLowestLevelThatReads) {
    connect({.has_led = true, .reader_type = "photodiode"});
    s.command(cmd::StartRecording{});
    s.command(cmd::FindLowestBrightness{0});
    EXPECT_EQ(s.engine().status(), "Finding the lowest brightness for A1\u2026");
    auto v = s.view();
    ASSERT_EQ(v.brightness_searches.size(), 1u);
    EXPECT_EQ(v.brightness_searches[0], (BrightnessSearchView{0, "A1"}));
    EXPECT_TRUE(v.channels[0].brightness_search);

    std::vector<std::string> sent;
    // Forty steps at most, so a search that never ends fails the check after the loop instead of
    // hanging the test.
    for (int step = 0; step < 40 && !s.engine().brightness_searches().empty(); ++step) {
        // The reference is used only before the clock runs, because running it may finish the
        // search and remove this entry.
        const auto& search = s.engine().brightness_searches().at(0);
        // Plays the sensor: it answers while the level under test is at least 10 % and stays
        // silent below that.
        if (search.percent >= 10) s.feed(link, data_line(0, 0, 500.0, "TAG-A"));
        auto lines = lines_of(s.run_for(1.0));
        sent.insert(sent.end(), lines.begin(), lines.end());
    }
    EXPECT_TRUE(s.engine().brightness_searches().empty());
    // The channel's old level is sent on a tick after the search has gone, so one more run is
    // needed to collect it.
    auto restore = lines_of(s.run_for(0.15));
    sent.insert(sent.end(), restore.begin(), restore.end());
    EXPECT_EQ(s.engine().status(), "Lowest reading brightness for A1: 10%");
    EXPECT_EQ(s.view().channels[0].lowest_led, 10);
    // The search starts from full brightness and works downwards.
    EXPECT_EQ(sent.front(), "led 0 255");
    EXPECT_EQ(sent.back(), "led 0 51");  // back to the channel's own 20 %
}

TEST_F(Settings, ClearStopsBrightnessSearches) {
    connect({.has_led = true, .reader_type = "photodiode"});
    s.command(cmd::StartRecording{});
    s.command(cmd::FindLowestBrightness{3});
    // No tick has passed since the search began, so its first level is still waiting when the
    // search is dropped.
    s.command(cmd::Clear{});
    EXPECT_TRUE(s.engine().brightness_searches().empty());
    EXPECT_EQ(s.engine().status(), "All channel data cleared.");
    // The search's first level and the channel's own level go out together on the next tick.
    EXPECT_THAT(lines_of(s.run_for(0.15)), ElementsAre("led 3 255", "led 3 51"));
}

TEST_F(Settings, BrightnessSearchNeedsLeds) {
    connect({.has_led = false});
    s.command(cmd::FindLowestBrightness{0});
    // The reader is connected, so the missing LEDs alone cause the refusal.
    EXPECT_EQ(s.engine().status(), "Connect a reader with LEDs to find the lowest brightness.");
    EXPECT_TRUE(s.engine().brightness_searches().empty());
}

}  // namespace
}  // namespace korvi::testing
