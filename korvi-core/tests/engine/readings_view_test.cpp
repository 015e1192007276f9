// The view of the live session, the recording commands and the graph series.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scenario.hpp"

namespace korvi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Drives a live session with commands and reader lines, then checks the view, the file to be saved
// and the replies to series queries. Tests connect first, start recording and then use readings(),
// which moves the clock a second at a time and feeds every named channel the same rising values.
// Expected times and numbers follow directly from that pattern: after eleven steps the times are 0
// to 10 and the values 20 to 30. Notes, exports and series all depend on samples being there, so
// several tests also try them before the first reading.
class LiveView : public ::testing::Test {
  protected:
    void connect(InfoFields fields = {}) {
        link = s.connect(usb_candidate("/dev/ttyACM0"), info_record(fields));
    }
    // One reading per channel at each whole second from the recording start.
    void readings(std::initializer_list<std::uint32_t> channels, int seconds, double value = 20.0) {
        // Starts at the current time, so sample times begin at 0 only when this is called right
        // after StartRecording. The last reading then falls at seconds - 1.
        const double t0 = s.now();
        for (int i = 0; i < seconds; ++i) {
            s.at(t0 + i);
            std::string lines;
            for (auto ch : channels) lines += data_line(0, ch, value + i);
            s.feed(link, lines);
        }
    }

    Scenario s;
    LinkId link = 0;
};

TEST_F(LiveView, BeforeAnyReader) {
    auto v = s.view();
    EXPECT_FALSE(v.reader);
    EXPECT_FALSE(v.link.transport);
    EXPECT_EQ(v.link.phase, LinkPhase::disconnected);
    EXPECT_THAT(v.channels, IsEmpty());
    EXPECT_EQ(v.recording.default_file, "AllChannels-NoData.csv");
    EXPECT_FALSE(v.recording.extent);
    EXPECT_EQ(v.recording.save_to, SaveTo{save_to::Ask{}});
    EXPECT_EQ(v.led_percent, 20);
    EXPECT_EQ(v.temp_control.target, 22.0);
    EXPECT_TRUE(v.home);
    EXPECT_EQ(s.engine().grid_columns(), 6u);
    // With six columns, channel 6 is the first one of the second row.
    EXPECT_EQ(s.engine().recording().channel_label(6, s.engine().grid_columns()), "B1");
}

TEST_F(LiveView, ConnectedReaderAndToolbar) {
    connect({.channels = 96, .has_led = true, .has_peltier = true, .reader_type = "mlx_ir_smd"});
    auto v = s.view();
    ASSERT_TRUE(v.reader);
    EXPECT_EQ(v.reader->device_id, "KT-0001");
    EXPECT_EQ(v.reader->name, "Bench Reader");
    EXPECT_EQ(v.reader->hw_label, "IR SMD (MLX90632)");
    EXPECT_EQ(v.reader->size, ReaderModel::korvi_96);
    EXPECT_EQ(v.reader->rows, 8u);
    EXPECT_EQ(v.reader->cols, 12u);
    EXPECT_TRUE(v.reader->is_ir);
    EXPECT_TRUE(v.reader->on_this_link);
    EXPECT_EQ(v.link.phase, LinkPhase::connected);
    EXPECT_EQ(v.link.transport, Transport::usb);
    EXPECT_EQ(v.toolbar.reader, ToolbarReaderState::ready);
    EXPECT_TRUE(v.toolbar.can_start);
    EXPECT_FALSE(v.toolbar.recording);

    s.command(cmd::StartRecording{});
    v = s.view();
    EXPECT_TRUE(v.toolbar.recording);
    EXPECT_TRUE(v.toolbar.can_end);
    EXPECT_TRUE(v.toolbar.home_link);
    s.command(cmd::SetBoardTemps{true});
    // The block line has no blanks after its commas and is read all the same.
    s.feed(link,
           data_line(0, 13, 25) + "0,0,24,BLOCKREF5\n" + data_line(0, 13, 30, "IR_SMD_BDTMP"));
    v = s.view();
    // The home link was there after the start and goes once the recording holds readings.
    EXPECT_FALSE(v.toolbar.home_link);
    // All 96 wells, then one block reference and one board channel. Rows hold twelve wells here,
    // so 13 = 1 * 12 + 1 is B2.
    ASSERT_EQ(v.channels.size(), 98u);
    EXPECT_EQ(v.channels[13].name, "B2");
    EXPECT_EQ(v.channels[96].name, "BlockRef5");
    EXPECT_EQ(v.channels[97].name, "B2 Board");
    // Block references and board sensors take the five shared colours in turn.
    EXPECT_EQ(v.channels[96].color, "#6B6A64");
    EXPECT_EQ(v.channels[97].color, "#7A4FB5");
}

TEST_F(LiveView, DataRevisionRisesAndTheFileNameFollowsTheStart) {
    connect();
    s.command(cmd::StartRecording{});
    // The base for the counts below: two channels at three seconds add 6, and clearing adds one
    // more instead of setting the revision back.
    const auto rev0 = s.view().recording.data_rev;
    readings({0, 1}, 3);
    auto v = s.view();
    EXPECT_EQ(v.recording.data_rev, rev0 + 6);
    // The colons of the start time become hyphens in the file name. Character 18 of the start text
    // is the last digit of the seconds, so the test need not know the exact second.
    EXPECT_EQ(v.recording.default_file,
              "AllChannels-2026-01-01T00-00-0" +
                  std::string(1, s.engine().recording().start_text->at(18)) + ".csv");
    EXPECT_EQ(v.recording.extent, (Extent{0.0, 2.0}));
    EXPECT_TRUE(v.recording.has_data);
    EXPECT_TRUE(v.recording.unsaved);
    s.command(cmd::Clear{});
    v = s.view();
    EXPECT_EQ(v.recording.data_rev, rev0 + 7);
    EXPECT_EQ(v.recording.default_file, "AllChannels-NoData.csv");
    EXPECT_FALSE(v.recording.has_data);
    EXPECT_EQ(v.channels[0].status, ChannelStatus::idle);
}

TEST_F(LiveView, AnnotationsAndPauses) {
    connect();
    s.command(cmd::StartRecording{});
    // Refused with a message, as there is no reading yet to place a note at.
    s.command(cmd::AddAnnotation{std::nullopt, std::nullopt, "too early"});
    EXPECT_EQ(s.engine().status(), "No data yet \u2014 start a run before annotating.");
    readings({0, 1}, 5);
    // A note of blanks alone is dropped and takes no number: the two notes stored next are 1 and
    // 2.
    s.command(cmd::AddAnnotation{std::nullopt, std::nullopt, "   "});
    EXPECT_THAT(s.view().annotations, IsEmpty());
    s.command(cmd::AddAnnotation{1u, 2.5, std::string(1001, 'x')});
    // With no time given, the note goes to the latest reading, at 4.0 after five steps, and its
    // text is trimmed.
    s.command(cmd::AddAnnotation{std::nullopt, std::nullopt, "  latest  "});
    auto v = s.view();
    ASSERT_EQ(v.annotations.size(), 2u);
    EXPECT_EQ(v.annotations[0].text.size(), 1000u);
    EXPECT_EQ(v.annotations[0].channel, 1u);
    EXPECT_EQ(v.annotations[1], (AnnotationView{2, 4.0, "latest", std::nullopt}));

    s.command(cmd::EditAnnotation{2, "edited"});
    s.command(cmd::MoveAnnotation{1, 99.0});
    // Not a number cannot be placed on the time axis, so the note stays at 4.0.
    s.command(cmd::MoveAnnotation{2, std::numeric_limits<double>::quiet_NaN()});
    v = s.view();
    EXPECT_EQ(v.annotations[0].time, 4.0);  // clamped to channel 1's last reading
    EXPECT_EQ(v.annotations[1].text, "edited");
    EXPECT_EQ(v.annotations[1].time, 4.0);

    s.command(cmd::TogglePause{});
    EXPECT_EQ(s.engine().status(), "Data collection paused");
    v = s.view();
    ASSERT_EQ(v.annotations.size(), 3u);
    // Pausing a recording with data leaves a note of its own, which takes the next number.
    EXPECT_EQ(v.annotations[2], (AnnotationView{3, 4.0, "User Paused", std::nullopt}));
    EXPECT_TRUE(v.recording.paused);
    s.command(cmd::TogglePause{});
    // Resuming adds no note, so three less this one leaves two.
    s.command(cmd::RemoveAnnotation{1});
    EXPECT_EQ(s.view().annotations.size(), 2u);
}

TEST_F(LiveView, PauseOnTheStartPageAddsNoNote) {
    connect();
    // No recording has been started, so the pause takes effect but has no place for a note.
    s.command(cmd::TogglePause{});
    EXPECT_THAT(s.view().annotations, IsEmpty());
    EXPECT_TRUE(s.view().recording.paused);
}

TEST_F(LiveView, ChannelNamesAndExports) {
    connect();
    s.command(cmd::StartRecording{});
    // The series is still empty, so the command ends in a message instead of a file.
    s.command(cmd::ExportChannel{0, "/tmp/a1.csv"});
    EXPECT_EQ(s.engine().status(), "No data to save.");
    readings({0}, 2);
    // Names are cut to 64 characters.
    s.command(cmd::RenameChannel{0, std::string(70, 'n')});
    EXPECT_EQ(s.view().channels[0].name, std::string(64, 'n'));
    // A blank name is not stored; it brings back the label from the channel's place in the grid.
    s.command(cmd::RenameChannel{0, "   "});
    EXPECT_EQ(s.view().channels[0].name, "A1");
    s.command(cmd::RenameChannel{0, "Sample"});
    // The engine hands out the content and the path in an effect, so the test can look at both
    // without a file being written.
    auto got = s.command(cmd::ExportChannel{0, "/tmp/a1.csv"});
    auto saves = effects_of<effects::SaveFile>(got);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].path, "/tmp/a1.csv");
    EXPECT_EQ(saves[0].kind, 1);
    EXPECT_TRUE(saves[0].csv.single);
    ASSERT_EQ(saves[0].csv.channels.size(), 1u);
    EXPECT_EQ(saves[0].csv.channels[0].label, "Sample");
    EXPECT_THAT(saves[0].csv.channels[0].samples.values(), ElementsAre(20.0, 21.0));
    EXPECT_EQ(saves[0].csv.parameters.back(), (ParamRow{"Channel", "Sample"}));
}

// Eleven readings at 1 s steps; hand-checked replies.
TEST_F(LiveView, SeriesRepliesFollowTheQuery) {
    connect();
    s.command(cmd::StartRecording{});
    readings({0, 1}, 11);
    // [4, 6] widens to [3, 7]; channel 5 has no series and contributes nothing.
    auto reply = s.engine().series(SeriesQuery{{1, 5, 0}, std::array{4.0, 6.0}, 100, 0, false, {}});
    // Each channel gives its id, a count, its times and its values, in the order of the query. For
    // channel 1 that is five samples, at 3 to 7 with 23 to 27.
    EXPECT_THAT(
        reply, ElementsAreArray({1.0, 5.0, 3.0, 4.0, 5.0, 6.0, 7.0, 23.0, 24.0, 25.0, 26.0, 27.0,
                                 0.0, 5.0, 3.0, 4.0, 5.0, 6.0, 7.0, 23.0, 24.0, 25.0, 26.0, 27.0}));
    // Whole series reduced to 4 points: buckets of ceil(11 / 2) = 6: [0..5] and [6..10].
    reply = s.engine().series(SeriesQuery{{0}, std::nullopt, 4, 0, false, {}});
    // Each bucket contributes two points, its lowest and its highest: 0 and 5 from the first, 6
    // and 10 from the second.
    EXPECT_THAT(reply, ElementsAreArray({0.0, 4.0, 0.0, 5.0, 6.0, 10.0, 20.0, 25.0, 26.0, 30.0}));
    // A straight line stays straight under smoothing except at the mirrored ends.
    reply = s.engine().series(SeriesQuery{{0}, std::nullopt, 100, 4.0, false, {}});
    // Two leading numbers, eleven times and eleven values; so index 2 + 11 + 5 is the value at 5
    // s.
    ASSERT_EQ(reply.size(), 2u + 22u);
    EXPECT_NEAR(reply[2 + 11 + 5], 25.0, 1e-12);
    // At the start the mirrored samples lie above 20 as well, so the average is pulled upwards.
    EXPECT_GT(reply[2 + 11 + 0], 20.0);
    // Both channels exist in the live recording, but the query asks for the review and none is
    // open.
    EXPECT_THAT(s.engine().series(SeriesQuery{{0, 1}, std::nullopt, 100, 0, true, {}}), IsEmpty());
    // What the caller holds goes with the channel in its place: channel 1 holds its first nine
    // samples and gets the last two, marked; a channel named again is still answered once;
    // channel 0 holds nothing said and gets all eleven.
    reply = s.engine().series(SeriesQuery{
        {1, 1, 0}, std::nullopt, 100, 0, false, {HeldSamples{9, 8.0}, HeldSamples{0, 0}}});
    // The second held entry goes with the repeated 1 and is passed over with it, so channel 0, in
    // third place, has none. For channel 1 the mark for two new samples is -3, followed by the
    // times 9 and 10 and the values 29 and 30. Channel 0 has the plain count 11.
    EXPECT_THAT(reply,
                ElementsAreArray({1.0,  -3.0, 9.0,  10.0, 29.0, 30.0, 0.0,  11.0, 0.0,  1.0,
                                  2.0,  3.0,  4.0,  5.0,  6.0,  7.0,  8.0,  9.0,  10.0, 20.0,
                                  21.0, 22.0, 23.0, 24.0, 25.0, 26.0, 27.0, 28.0, 29.0, 30.0}));
}

}  // namespace
}  // namespace korvi::testing
