// The calibration part on its own: what a fetch's answer leaves (the cache written, or a
// notice), and which tags the tick asks for. The scheduler's own rules are in
// readings/calibration_scheduler_test.cpp.
#include <korvi/engine/calibration_fetches.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingContext;

std::vector<std::string> fetched_tags(RecordingContext& ctx) {
    std::vector<std::string> tags;
    for (const auto& f : ctx.all<effects::FetchCalibration>()) tags.push_back(f.tag);
    ctx.effects.clear();
    return tags;
}

TEST(CalibrationFetches, ANewModelIsCachedAndAFailureBecomesANoticeOfItsSensor) {
    RecordingContext ctx;
    CalibrationFetches calibration({{"T0", CalibrationModel::high_range(1, 0)}});
    EXPECT_EQ(calibration.status("T0"), TagStatus::known);

    calibration.need("T1", ctx);
    calibration.need("T2", ctx);
    EXPECT_THAT(fetched_tags(ctx), ElementsAre("T1", "T2"));
    EXPECT_EQ(ctx.status, "Fetching calibration for new tag T2");

    events::CalibrationFetched good{CalibrationModel::high_range(2, 3), "T1"};
    calibration.on_fetched(good, ctx);
    ASSERT_EQ(ctx.effects.size(), 1u);
    const auto& saved = std::get<effects::SaveCalibrationCache>(ctx.effects[0]);
    EXPECT_EQ(saved.content, calibration_cache_write({{"T0", CalibrationModel::high_range(1, 0)},
                                                      {"T1", CalibrationModel::high_range(2, 3)}}));
    EXPECT_EQ(calibration.model("T1")->apply(1.0), CalibrationModel::high_range(2, 3).apply(1.0));
    ctx.effects.clear();

    events::CalibrationFetched bad{CalibrationFailure{"no such tag", false}, "T2"};
    calibration.on_fetched(bad, ctx);
    EXPECT_THAT(ctx.effects, IsEmpty()) << "nothing new to cache";
    ASSERT_EQ(ctx.notices.size(), 1u);
    EXPECT_EQ(ctx.notices[0],
              (Notice{"T2", NoticeKind::CalibrationError, "Sensor T2: no such tag"}));
    EXPECT_EQ(calibration.status("T2"), TagStatus::failed);
}

TEST(CalibrationFetches, TheTickAsksForUnknownChannelTagsOfAPhotodiodeReaderOnly) {
    Recording recording;
    recording.series[0].tag = "P0";
    recording.series[1].tag = "P1";
    recording.series[2];                  // no tag yet
    recording.series[100].tag = "BLOCK";  // a block reference carries degrees already

    RecordingContext ctx;
    CalibrationFetches calibration({{"P1", CalibrationModel::high_range(1, 0)}});
    calibration.tick(recording, /*photodiode=*/false, ctx);
    EXPECT_THAT(fetched_tags(ctx), IsEmpty());

    calibration.tick(recording, /*photodiode=*/true, ctx);
    EXPECT_THAT(fetched_tags(ctx), ElementsAre("P0"));
    calibration.tick(recording, /*photodiode=*/true, ctx);
    EXPECT_THAT(fetched_tags(ctx), IsEmpty()) << "asked once";
}

}  // namespace
}  // namespace korvi
