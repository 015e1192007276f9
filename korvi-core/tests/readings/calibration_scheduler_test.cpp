/*
 * Drives a CalibrationScheduler by hand, with no network and no clock: the caller passes in the
 * time in seconds. request() asks for a tag, fetched() reports an answer and tick() releases
 * retries that are due. Each returns the tags whose fetch must begin now, so a test checks both
 * these lists and the state left behind. At most six fetches are in flight, and further tags wait
 * in a queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/readings/calibration.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const CalibrationOutcome kModel = CalibrationModel::high_range(1, 0);
// The flag decides what follows a failure: true allows a retry after thirty seconds, false makes
// the failure final.
const CalibrationOutcome kNetwork = CalibrationFailure{"couldn't reach the cloud", true};
const CalibrationOutcome kRefused = CalibrationFailure{"Invalid JSON response", false};

TEST(CalibrationScheduler, StartsSixAtOnceThenOnePerAnswer) {
    CalibrationScheduler s;
    std::vector<std::string> started;
    for (int i = 0; i < 10; ++i) {
        auto now = s.request("t" + std::to_string(i));
        started.insert(started.end(), now.begin(), now.end());
    }
    EXPECT_THAT(started, ElementsAre("t0", "t1", "t2", "t3", "t4", "t5"));
    EXPECT_EQ(s.status("t9"), TagStatus::pending);
    // Any answer frees a place, whether a model or either kind of failure, and the tag that has
    // waited longest takes it.
    EXPECT_THAT(s.fetched("t0", kModel, 1), ElementsAre("t6"));
    EXPECT_THAT(s.fetched("t1", kNetwork, 1), ElementsAre("t7"));
    EXPECT_THAT(s.fetched("t2", kRefused, 1), ElementsAre("t8"));
    EXPECT_THAT(s.fetched("t3", kModel, 1), ElementsAre("t9"));
    EXPECT_THAT(s.fetched("t4", kModel, 1), IsEmpty());
    // Ten tags started and five were answered, which leaves t5 to t9.
    EXPECT_EQ(s.in_flight_count(), 5u);
    EXPECT_EQ(s.waiting_count(), 0u);
}

TEST(CalibrationScheduler, AsksForATagOnce) {
    // A tag from the cache given at construction counts as known and needs no fetch.
    CalibrationScheduler s(CalibrationCache{{"cached", CalibrationModel::standard(0, 1, 0)}});
    EXPECT_THAT(s.request("cached"), IsEmpty());
    // These fill all six places, so "late" has to wait.
    for (int i = 0; i < 6; ++i) (void)s.request("busy" + std::to_string(i));
    EXPECT_THAT(s.request("late"), IsEmpty());
    EXPECT_THAT(s.request("late"), IsEmpty());   // waiting: not queued twice
    EXPECT_THAT(s.request("busy0"), IsEmpty());  // in flight
    EXPECT_EQ(s.waiting_count(), 1u);
    EXPECT_THAT(s.fetched("busy0", kRefused, 0), ElementsAre("late"));
    EXPECT_THAT(s.request("busy0"), IsEmpty());  // failed for good: not asked again
    EXPECT_EQ(s.status("busy0"), TagStatus::failed);
}

TEST(CalibrationScheduler, FetchesAtMostSoManyDistinctTags) {
    CalibrationScheduler s;
    std::size_t started = 0;
    // The loop must offer more tags than kMaxTags, or the cap would never be reached.
    for (std::size_t i = 0; i < 20'000; ++i) {
        const std::string tag = "t" + std::to_string(i);
        // Each fetch fails at once, so the next one may start.
        for (const auto& begun : s.request(tag)) {
            ++started;
            // Counts fetches that an answer releases from the queue. Here each place is free again
            // before the next request.
            started += s.fetched(begun, kRefused, 0).size();
        }
    }
    EXPECT_EQ(started, CalibrationScheduler::kMaxTags);
    // A tag beyond the cap is turned away without a trace, so it is neither pending nor failed.
    // Earlier tags keep their state and aren't pushed out to make room.
    EXPECT_EQ(s.status("t19999"), TagStatus::unknown);
    EXPECT_EQ(s.status("t0"), TagStatus::failed);
}

TEST(CalibrationScheduler, StatusOrderKnownPendingFailedUnknown) {
    CalibrationScheduler s;
    EXPECT_EQ(s.status("x"), TagStatus::unknown);
    (void)s.request("x");
    EXPECT_EQ(s.status("x"), TagStatus::pending);
    (void)s.fetched("x", kNetwork, 10);
    EXPECT_EQ(s.status("x"), TagStatus::failed);
    (void)s.fetched("x", kModel, 11);
    EXPECT_EQ(s.status("x"), TagStatus::known);
    ASSERT_NE(s.model("x"), nullptr);
    EXPECT_EQ(*s.model("x"), std::get<CalibrationModel>(kModel));
    // The model that came after the failure also cancels the retry set for second 40.
    EXPECT_FALSE(s.retry_at("x"));
}

TEST(CalibrationScheduler, NetworkFailureRetriesThirtySecondsLater) {
    CalibrationScheduler s;
    (void)s.request("x");
    (void)s.fetched("x", kNetwork, 100.0);
    EXPECT_EQ(s.retry_at("x"), 130.0);
    // The failure at 100 sets the retry to 130. The limit is inclusive: 129.99 is too early and
    // 130.0 starts it.
    EXPECT_THAT(s.tick(129.99), IsEmpty());
    EXPECT_EQ(s.status("x"), TagStatus::failed);
    EXPECT_THAT(s.tick(130.0), ElementsAre("x"));
    EXPECT_EQ(s.status("x"), TagStatus::pending);
    EXPECT_THAT(s.tick(200.0), IsEmpty());  // started once, not again on every tick
    // A second failure of another kind keeps it failed with no retry.
    (void)s.fetched("x", kRefused, 140.0);
    EXPECT_EQ(s.status("x"), TagStatus::failed);
    EXPECT_FALSE(s.retry_at("x"));
    EXPECT_THAT(s.tick(1e9), IsEmpty());
}

TEST(CalibrationScheduler, DueRetryWaitsItsTurnWhenSixAreBusy) {
    CalibrationScheduler s;
    (void)s.request("x");
    (void)s.fetched("x", kNetwork, 0);
    // A failed tag holds no place, so these six take them all before the retry falls due.
    for (int i = 0; i < 6; ++i) (void)s.request("b" + std::to_string(i));
    // The retry is due but can't start. It moves to the queue, which is why the tag turns from
    // failed to pending while the returned list stays empty.
    EXPECT_THAT(s.tick(30), IsEmpty());
    EXPECT_EQ(s.status("x"), TagStatus::pending);
    EXPECT_THAT(s.fetched("b0", kModel, 31), ElementsAre("x"));
}

TEST(CalibrationScheduler, TagKnownWhileWaitingIsDropped) {
    CalibrationScheduler s;
    for (int i = 0; i < 7; ++i) (void)s.request("t" + std::to_string(i));
    // t6 waits; its answer arrives anyway (a fetch of an earlier run, say).
    EXPECT_THAT(s.fetched("t6", kModel, 0), IsEmpty());
    // t6 held no place, so its answer freed none. This answer does free one, but t6 is known by
    // now and must not be fetched.
    EXPECT_THAT(s.fetched("t0", kModel, 0), IsEmpty());
    EXPECT_EQ(s.in_flight_count(), 5u);
    EXPECT_EQ(s.waiting_count(), 0u);
}

}  // namespace
}  // namespace korvi
