// A simulated reader's own lines end to end, and graph series of a recording open for review.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scenario.hpp"

namespace korvi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Lines as the simulated reader writes them: a block slot first, then the wells with a
// trailing separator, and board temperatures while they are on.
TEST(SimulatedReader, ItsLinesBecomeChannels) {
    Scenario s;
    auto info = info_record({.device_id = "SIM-0001",
                             .channels = 4,
                             .has_peltier = true,
                             .reader_type = "mlx_ir_smd",
                             .block_sensors = 1});
    // The mode is added by hand because it is a separate entry of the record, not one of the
    // fields named above.
    info["ir_mode"] = "extended";
    const LinkId link = s.connect(sim_candidate(4), info);
    s.command(cmd::StartRecording{});
    // Must come before the lines are fed: board readings are dropped while the setting is off, and
    // channel 203 and the revision of 27 would not come about.
    s.command(cmd::SetBoardTemps{true});
    // The clock stands still between this line and the first feed, so the first samples fall at
    // time 0.
    const double t0 = s.now();
    for (int i = 0; i < 3; ++i) {
        s.at(t0 + 0.1 * i);
        // The block reference takes its number from the tag, not from slot 99: BLOCKREF00 becomes
        // number 0 and so channel 100.
        std::string lines = fmt::format("0, 99, {:.4f}, BLOCKREF00\n", 22.0 + 0.01 * i);
        for (int ch = 0; ch < 4; ++ch) {
            // For well 3 this gives 22.4 + 0.15 = 22.55, then 0.01 more at each step.
            lines += fmt::format("0, {}, {:.4f}, IR_AVG, \n", ch, 22.4 + ch * 0.05 + i * 0.01);
            lines += fmt::format("0, {}, {:.4f}, IR_SMD_BDTMP,\n", ch, 23.5);
        }
        // All nine lines of a step arrive in one piece and so share one arrival time.
        s.feed(link, lines);
    }
    const Recording& r = s.engine().recording();
    EXPECT_EQ(r.connection, 2);  // simulated
    EXPECT_EQ(r.reader_id, "SIM-0001");
    // Wells keep their own numbers, block references start at 100 and board sensors at 200, so 203
    // is the board of well 3.
    EXPECT_THAT(r.find(100)->samples.view().values(), ElementsAre(22.0, 22.01, 22.02));
    EXPECT_THAT(r.find(3)->samples.view().values(), ElementsAre(22.55, 22.56, 22.57));
    EXPECT_NEAR(r.find(3)->samples.time(2), 0.2, 1e-6);  // epoch seconds carry about 0.2 us
    EXPECT_THAT(r.find(203)->samples.view().values(), ElementsAre(23.5, 23.5, 23.5));

    auto v = s.view();
    std::vector<std::string> names;
    for (const auto& c : v.channels) names.push_back(c.name);
    // Wells come first, then block references, then boards. Four wells make a grid two columns
    // wide, which is why the third is B1.
    EXPECT_THAT(names, ElementsAre("A1", "A2", "B1", "B2", "BlockRef0", "A1 Board", "A2 Board",
                                   "B1 Board", "B2 Board"));
    EXPECT_EQ(v.temp_control.block_temperature, 22.02);
    ASSERT_TRUE(v.recording.extent);
    EXPECT_EQ((*v.recording.extent)[0], 0.0);
    EXPECT_NEAR((*v.recording.extent)[1], 0.2, 1e-6);
    // Each stored sample raises the revision by one: three steps of one block, four well and four
    // board readings make 27.
    EXPECT_EQ(v.recording.data_rev, 27u);
    EXPECT_EQ(v.link.transport, Transport::sim);

    // The page's first series request: every channel, whole recording.
    auto reply = s.engine().series(SeriesQuery{{3, 100}, std::nullopt, 1000, 0, false, {}});
    // Each channel is answered as its id, its sample count, the times and then the values: 2 + 3 +
    // 3 = 8 numbers. The second channel therefore starts at index 8.
    ASSERT_EQ(reply.size(), 2u * (2 + 6));
    EXPECT_EQ(reply[0], 3.0);
    EXPECT_EQ(reply[1], 3.0);
    EXPECT_EQ(reply[8], 100.0);
}

// Plays the host's part in opening a recording. The command only yields an OpenRecording effect;
// open() parses the given text with that effect's key and hints, then hands the result back in an
// event carrying the same request number. It returns void because the ASSERT macros need that.
class ReviewSeries : public ::testing::Test {
  protected:
    void open(std::string_view csv) {
        // The path is never read here; the content comes from the csv argument.
        auto got = s.command(cmd::OpenRecording{"/data/run.csv"});
        auto opens = effects_of<effects::OpenRecording>(got);
        ASSERT_EQ(opens.size(), 1u);
        auto review = Review::from_csv(csv, opens[0].key, opens[0].hints);
        ASSERT_TRUE(review.ok()) << review.error();
        s.send(events::RecordingOpened{std::move(review.value()), opens[0].request});
        ASSERT_TRUE(s.engine().review());
    }
    Scenario s;
};

TEST_F(ReviewSeries, ReadsTheReviewsChannels) {
    // Asking for review data while no review is open gives an empty reply.
    EXPECT_THAT(s.engine().series(SeriesQuery{{0}, std::nullopt, 10, 0, true, {}}), IsEmpty());
    // A2 has empty cells in the last two rows and so only two samples. That is why the widened
    // window below yields one sample for it and three for A1.
    open(
        "A1_Timestamp (s),A1_Temp (C),A2_Timestamp (s),A2_Temp (C)\r\n"
        "0.000000,20.0000,0.000000,30.0000\r\n"
        "1.000000,21.0000,1.000000,31.0000\r\n"
        "2.000000,22.0000,,\r\n"
        "3.000000,23.0000,,\r\n");
    const auto& channels = s.engine().review()->channels;
    ASSERT_EQ(channels.size(), 2u);
    // The ids are read from the map, so the test does not depend on which numbers a review hands
    // out.
    const std::uint32_t a1 = channels.begin()->first, a2 = std::next(channels.begin())->first;
    // [1.5, 2.5] widens to [1, 3]; a channel the live recording lacks is still found in review.
    EXPECT_THAT(s.engine().series(SeriesQuery{{a2, a1}, std::array{1.5, 2.5}, 10, 0, true, {}}),
                ElementsAreArray({double(a2), 1.0, 1.0, 31.0, double(a1), 3.0, 1.0, 2.0, 3.0, 21.0,
                                  22.0, 23.0}));
    // A channel named again and again is answered once.
    std::vector<std::uint32_t> repeated(1000, a2);
    // The order follows the first mention, so a2 still comes before a1 and the reply equals the
    // one above.
    repeated.push_back(a1);
    EXPECT_THAT(s.engine().series(SeriesQuery{repeated, std::array{1.5, 2.5}, 10, 0, true, {}}),
                ElementsAreArray({double(a2), 1.0, 1.0, 31.0, double(a1), 3.0, 1.0, 2.0, 3.0, 21.0,
                                  22.0, 23.0}));
    // The live recording has none of these channels.
    EXPECT_THAT(s.engine().series(SeriesQuery{{a1, a2}, std::nullopt, 10, 0, false, {}}),
                IsEmpty());

    auto v = s.view();
    ASSERT_TRUE(v.review);
    ASSERT_EQ(v.review->channels.size(), 2u);
    EXPECT_EQ(v.review->channels[0].status, ChannelStatus::active);
    // The count is per channel: A1 has four samples, while the extent further down spans the whole
    // review.
    EXPECT_EQ(v.review->channels[0].points, 4u);
    EXPECT_EQ(v.review->channels[0].latest_time, 3.0);
    EXPECT_EQ(v.review->extent, (Extent{0.0, 3.0}));
}

}  // namespace
}  // namespace korvi::testing
