// Reader lines to channels: the three reading paths, calibration fetches and their answers,
// IR mode reports and the channels' status over time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scenario.hpp"

namespace korvi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Feeds text lines from a simulated reader into the engine and checks what becomes of them:
// samples, channel states, notices or requests for a calibration. A test connects first, which
// sets the link that feed() writes to, and then starts recording, since readings before that are
// not kept. Infrared, block and board readings carry a known tag and are stored as they are.
// Photodiode readings carry their sensor's tag and need its model, which the engine asks for with
// an effect and receives through an event. The second fixture builds on the first by connecting
// and starting in SetUp.
class Readings : public ::testing::Test {
  protected:
    // The mode is written into the record only when given, so tests can choose whether the reader
    // reports one.
    LinkId connect(InfoFields fields = {}, std::optional<std::string> ir_mode = std::nullopt) {
        auto info = info_record(fields);
        if (ir_mode) info["ir_mode"] = *ir_mode;
        link = s.connect(usb_candidate("/dev/ttyACM0"), info);
        return link;
    }
    void start() { s.command(cmd::StartRecording{}); }
    std::vector<Effect> feed(std::string_view lines) { return s.feed(link, lines); }
    // Null while the channel has no series, which the tests use to show that a reading was
    // dropped.
    const ChannelSeries* series(std::uint32_t ch) { return s.engine().recording().find(ch); }

    Scenario s;
    LinkId link = 0;
};

TEST_F(Readings, NothingIsTakenInOnTheStartPage) {
    connect();
    // The reader is connected but StartRecording was never sent, so the reading is neither stored
    // nor able to start the recording by itself.
    feed(data_line(0, 0, 21.5));
    EXPECT_FALSE(s.engine().recording().has_samples());
    EXPECT_FALSE(s.engine().recording().started);
}

TEST_F(Readings, InfraredReadingsLandOnTheirWellsFromTimeZero) {
    connect({.channels = 24});
    start();
    EXPECT_EQ(s.engine().status(), "Recording from Bench Reader.");
    const double t0 = s.now();
    // The first argument is the reading's age in milliseconds. With 250 the sample lies a quarter
    // second before its arrival at t0, and as the start stays at t0 its time is -0.25.
    feed(data_line(250, 7, 21.5, "IR_AVG") + data_line(0, 8, 22.0, "IR_SMD_AVG") +
         data_line(0, 9, 23.0, "IR_RAW"));
    s.at(t0 + 1.0);
    feed(data_line(0, 7, 21.75));
    const Recording& r = s.engine().recording();
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.start_time, t0);
    EXPECT_THAT(series(7)->samples.view().times(), ElementsAre(-0.25, 1.0));
    EXPECT_THAT(series(7)->samples.view().values(), ElementsAre(21.5, 21.75));
    // IR_SMD_AVG and IR_RAW count as well readings just like IR_AVG.
    EXPECT_EQ(series(8)->samples.size(), 1u);
    EXPECT_EQ(series(9)->samples.size(), 1u);
    EXPECT_EQ(r.reader_id, "KT-0001");
    EXPECT_EQ(r.connection, 0);  // USB
    // One step for each of the four stored samples.
    EXPECT_EQ(r.data_rev, 4u);

    auto v = s.view();
    ASSERT_EQ(v.channels.size(), 24u);  // every well of the reader, reported or not
    // The 24 wells stand in rows of six, and 7 = 1 * 6 + 1, so this is the second row and second
    // column.
    EXPECT_EQ(v.channels[7].name, "B2");
    EXPECT_EQ(v.channels[7].temperature, 21.75);
    EXPECT_EQ(v.channels[7].points, 2u);
    EXPECT_EQ(v.channels[7].latest_time, 1.0);
    // A well that has not reported is listed all the same, as idle with no time and no points.
    EXPECT_EQ(v.channels[0].latest_time, std::nullopt);
    EXPECT_EQ(v.channels[7].status, ChannelStatus::active);
    EXPECT_EQ(v.channels[0].status, ChannelStatus::idle);
    EXPECT_EQ(v.channels[0].points, 0u);
}

TEST_F(Readings, UnknownTagsAndReaderOtherTagsAreDropped) {
    connect();
    start();
    // On this reader an unknown tag is not taken for a sensor tag to calibrate by, and an empty
    // tag does not pass as a plain reading.
    feed(data_line(0, 1, 20, "SOMETHING") + data_line(0, 1, 20, ""));
    EXPECT_FALSE(s.engine().recording().has_samples());
}

TEST_F(Readings, PausedSessionKeepsNothing) {
    connect();
    start();
    feed(data_line(0, 0, 20));
    s.command(cmd::TogglePause{});
    // A reading that arrives during a pause is lost, not held back: after resuming, the next one
    // makes the count 2, not 3.
    feed(data_line(0, 0, 21));
    EXPECT_EQ(series(0)->size(), 1u);
    s.command(cmd::TogglePause{});
    EXPECT_EQ(s.engine().status(), "Data collection resumed");
    feed(data_line(0, 0, 22));
    EXPECT_EQ(series(0)->size(), 2u);
}

TEST_F(Readings, BlockReferencesKeepTheirTagAndGiveTheBlockTemperature) {
    connect({.has_peltier = true, .block_sensors = 1});
    start();
    // The number in the tag picks the channel, 100 + 2 = 102, and a tag without a number means
    // 100. The slots 99 and 5 play no part.
    feed("0, 99, 24.5000, BLOCKREF2\n0, 5, 37.0, BLOCKREF\n");
    EXPECT_EQ(series(102)->samples.view().values(), std::vector<double>{24.5});
    EXPECT_EQ(series(102)->tag, "BLOCKREF2");
    EXPECT_EQ(series(100)->samples.view().values(), std::vector<double>{37.0});
    auto v = s.view();
    EXPECT_EQ(v.temp_control.block_temperature, 37.0);  // the first block reference that holds one
    // Looked up by id, because the wells of the reader come before the block references in the
    // view.
    auto it =
        std::find_if(v.channels.begin(), v.channels.end(), [](auto& c) { return c.id == 102; });
    ASSERT_NE(it, v.channels.end());
    EXPECT_EQ(it->kind, ChannelKind::block_ref);
    EXPECT_EQ(it->name, "BlockRef2");
    EXPECT_EQ(it->status, ChannelStatus::active);
}

TEST_F(Readings, BoardTemperaturesOnlyWhileSwitchedOn) {
    connect({.channels = 4, .reader_type = "mlx_ir_smd"});
    start();
    // The setting is off, so the line leaves no trace, not even an empty channel 201.
    feed(data_line(0, 1, 30.0, "IR_SMD_BDTMP"));
    EXPECT_FALSE(series(201));
    s.command(cmd::SetBoardTemps{true});
    // Both board tags are accepted, and the channel is 200 plus the well. With four wells, 3 is
    // the last valid number, so well 4 gets no channel 204.
    feed(data_line(0, 1, 30.0, "IR_SMD_BDTMP") + data_line(0, 2, 31.0, "IR_BDTMP") +
         data_line(0, 4, 31.0, "IR_BDTMP"));  // beyond the reader's channel count
    EXPECT_EQ(series(201)->samples.view().values(), std::vector<double>{30.0});
    EXPECT_EQ(series(202)->samples.view().values(), std::vector<double>{31.0});
    EXPECT_FALSE(series(204));
    auto v = s.view();
    auto it =
        std::find_if(v.channels.begin(), v.channels.end(), [](auto& c) { return c.id == 201; });
    ASSERT_NE(it, v.channels.end());
    EXPECT_EQ(it->name, "A2 Board");
    EXPECT_EQ(it->kind, ChannelKind::ir_board);
}

TEST_F(Readings, OutOfCalibratedRangeWarnsOncePerChannel) {
    connect({.reader_type = "mlx_ir_smd"}, "extended");
    start();
    // 100.0 lies on the limit and is still inside the range. 120.5 is the first reading outside it
    // and gives the warning for A2, 130.0 adds nothing for the same channel, and -25.0 gives B1
    // its own.
    feed(data_line(0, 1, 100.0) + data_line(0, 1, 120.5) + data_line(0, 1, 130.0) +
         data_line(0, 2, -25.0));
    const auto banners = s.engine().notices().banners();
    // Both channels share one banner, with an entry for each.
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].kind, NoticeKind::OutsideCalibratedRange);
    EXPECT_THAT(
        banners[0].entries,
        ElementsAre(
            "A2 read 120.5 \u00B0C, outside the calibrated range of \u221220 to 100 \u00B0C.",
            "B1 read -25.0 \u00B0C, outside the calibrated range of \u221220 to 100 \u00B0C."));
    EXPECT_EQ(series(1)->size(), 3u);  // the readings themselves are kept
}

TEST_F(Readings, ChannelGoesUnresponsiveAfterFiveSecondsUnlessPaused) {
    connect();
    start();
    feed(data_line(0, 0, 20));
    const double t = s.now();
    // The limit itself still counts as active: 5.0 s passes and 5.1 s does not. The view takes the
    // time as an argument, so the scenario's clock need not move.
    EXPECT_EQ(s.engine().view(t + 5.0).channels[0].status, ChannelStatus::active);
    EXPECT_EQ(s.engine().view(t + 5.1).channels[0].status, ChannelStatus::unresponsive);
    s.command(cmd::TogglePause{});
    // During a pause silence is expected, so even a minute without readings leaves the channel
    // active.
    EXPECT_EQ(s.engine().view(t + 60).channels[0].status, ChannelStatus::active);
}

TEST_F(Readings, IrModeReportsUpdateTheReader) {
    connect({.reader_type = "mlx_ir_smd"}, "medical");
    struct Case {
        const char* line;
        std::optional<IrMode> mode;
    };
    // The cases run in order on one reader, and each of the first four changes the mode, so an
    // ignored line would show at once. With saved and now on one line, now counts; saved counts
    // when it stands alone.
    for (const auto& c :
         {Case{"# IR mode set to extended - re-initializing sensors", IrMode::extended},
          Case{"# IR mode: saved=extended, now=medical", IrMode::medical},
          Case{"# IR mode: saved=extended", IrMode::extended},
          Case{"# IR mode: medical", IrMode::medical}, Case{"# IR mode: bogus", IrMode::medical}}) {
        feed(std::string(c.line) + "\n");
        EXPECT_EQ(s.view().reader->ir_mode, c.mode) << c.line;
    }
    // Written by the fourth line. The unknown mode after it must leave both the mode and this text
    // alone.
    EXPECT_EQ(s.engine().status(), "IR measurement mode is now High Precision.");
}

TEST_F(Readings, ErrorLinesRaiseDeviceErrors) {
    connect();
    // The exclamation mark makes this an error line. It raises a notice although no recording was
    // started.
    feed("! sensor 3 not responding\n");
    const auto banners = s.engine().notices().banners();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].kind, NoticeKind::DeviceError);
}

// ---- photodiode readers: raw readings calibrated by their sensor's tag ----

class Photodiode : public Readings {
  protected:
    // Runs before each test of this fixture, so the tests can feed tagged readings straight away.
    void SetUp() override {
        connect({.channels = 4, .reader_type = "photodiode"});
        start();
    }
};

TEST_F(Photodiode, NewTagIsFetchedOnceAndShowsCalibrating) {
    // The second TAG-A line arrives while the first request is still open and causes no other one,
    // but its 1001.0 does replace the shown frequency.
    auto got = feed(data_line(0, 0, 1000.0, "TAG-A") + data_line(0, 0, 1001.0, "TAG-A") +
                    data_line(0, 1, 900.0, "TAG-B"));
    EXPECT_THAT(
        effects_of<effects::FetchCalibration>(got),
        ElementsAre(effects::FetchCalibration{"TAG-A"}, effects::FetchCalibration{"TAG-B"}));
    // Each request writes the status, so the last new tag is the one left standing.
    EXPECT_EQ(s.engine().status(), "Fetching calibration for new tag TAG-B");
    // Without a model a raw reading is no temperature, so it appears in the view only and never
    // becomes a sample.
    EXPECT_FALSE(s.engine().recording().has_samples());
    auto v = s.view();
    EXPECT_EQ(v.channels[0].status, ChannelStatus::calibrating);
    EXPECT_EQ(v.channels[0].frequency, 1001.0);
    EXPECT_EQ(v.channels[0].tag, "TAG-A");
    EXPECT_FALSE(v.channels[0].temperature);
    EXPECT_TRUE(v.reader->shows_tags);
}

TEST_F(Photodiode, FetchedModelConvertsLaterReadingsAndIsCached) {
    feed(data_line(0, 0, 1000.0, "TAG-A"));
    // Plays the host's answer to the fetch; the tag in the event ties the model to its sensor.
    auto got =
        s.send(events::CalibrationFetched{CalibrationModel::standard(1, 0.01, 1e-6), "TAG-A"});
    // The JSON is a single CSV field, so it is quoted and each quote inside it is doubled.
    EXPECT_THAT(effects_of<effects::SaveCalibrationCache>(got),
                ElementsAre(effects::SaveCalibrationCache{
                    "tag_id,json_data\nTAG-A,\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":1,"
                    "\"\"k1\"\":0.01,\"\"k2\"\":1e-06}\"\n"}));
    // Only readings after the model's arrival are converted. The one fed before the answer is not
    // made up for, which is why the series holds one sample, not two.
    feed(data_line(0, 0, 1000.0, "TAG-A"));
    ASSERT_TRUE(series(0));
    ASSERT_EQ(series(0)->size(), 1u);
    // The polynomial at 1000: 1 + 0.01 * 1000 + 0.000001 * 1000 * 1000 = 12.
    EXPECT_DOUBLE_EQ(series(0)->samples.value(0), 1 + 10 + 1);
    EXPECT_EQ(s.view().channels[0].status, ChannelStatus::active);
}

TEST_F(Photodiode, CachedModelNeedsNoFetch) {
    // Uses a scenario of its own, since the cache has to be there from the start. The model gives
    // 0.5 * 100 - 10 = 40.
    Scenario cached(kStart, CalibrationCache{{"TAG-A", CalibrationModel::high_range(0.5, -10)}});
    const LinkId l =
        cached.connect(usb_candidate("/dev/ttyACM0"), info_record({.reader_type = "photodiode"}));
    cached.command(cmd::StartRecording{});
    auto got = cached.feed(l, data_line(0, 2, 100.0, "TAG-A"));
    EXPECT_EQ(count_of<effects::FetchCalibration>(got), 0u);
    EXPECT_EQ(cached.engine().recording().find(2)->samples.view().values(),
              std::vector<double>{40.0});
}

TEST_F(Photodiode, NetworkFailureIsRetriedThirtySecondsLater) {
    feed(data_line(0, 0, 1000.0, "TAG-A"));
    const double failed_at = s.now();
    // The flag true marks a failure worth another try; the test after this one passes false.
    s.send(events::CalibrationFetched{CalibrationFailure{"couldn't reach Ulmora Cloud", true},
                                      "TAG-A"});
    auto banners = s.engine().notices().banners();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].kind, NoticeKind::CalibrationError);
    EXPECT_EQ(banners[0].detail, "Sensor TAG-A: couldn't reach Ulmora Cloud");
    feed(data_line(0, 0, 1000.0, "TAG-A"));
    // The tag now has a failed request instead of an open one, so the channel shows uncalibrated,
    // not calibrating.
    EXPECT_EQ(s.view().channels[0].status, ChannelStatus::uncalibrated);

    // The two runs enclose the 30 seconds: nothing by 29.9 and one request by 30.1. Passing time
    // alone triggers it, with no further reading.
    auto early = s.run_until(failed_at + 29.9);
    EXPECT_EQ(count_of<effects::FetchCalibration>(early), 0u);
    auto due = s.run_until(failed_at + 30.1);
    EXPECT_THAT(effects_of<effects::FetchCalibration>(due),
                ElementsAre(effects::FetchCalibration{"TAG-A"}));
}

TEST_F(Photodiode, OtherFailureIsNotRetried) {
    feed(data_line(0, 0, 1000.0, "TAG-A"));
    s.send(events::CalibrationFetched{CalibrationFailure{"Invalid JSON response", false}, "TAG-A"});
    // Four times the retry delay, so a delayed request would have shown up.
    auto later = s.run_for(120);
    EXPECT_EQ(count_of<effects::FetchCalibration>(later), 0u);
}

}  // namespace
}  // namespace korvi::testing
