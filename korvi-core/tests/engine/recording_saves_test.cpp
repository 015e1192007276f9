// The recording's saves on their own: which answer decides where the recording lives, when
// the recording counts as unsaved again, and when the next automatic save may start. Saving
// through the engine is in saving_test.cpp.
#include <korvi/engine/recording_saves.hpp>

#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using testing::RecordingContext;

// The defaults describe a successful answer to a save the user asked for. The closing 0 is the
// kind of save, which stands for the recording's own file here.
events::SaveFinished answer(std::string path, std::optional<std::string> error = {},
                            bool automatic = false) {
    return events::SaveFinished{std::move(path), std::move(error), automatic, 0};
}

TEST(RecordingSaves, OnlyTheLatestRequestDecidesWhereTheRecordingLives) {
    RecordingContext ctx;
    RecordingSaves saves;
    saves.requested("/a.csv", false, 0);
    saves.requested("/b.csv", false, 0);
    EXPECT_EQ(saves.in_flight(), 2u);

    // This answer arrives while /b.csv is still in flight, so it may be reported but carries no
    // file. If it did, the recording would move back to the older path.
    SaveAnswer first = saves.on_answer(answer("/a.csv"), 0, ctx);
    EXPECT_EQ(first.file, std::nullopt) << "an older save does not move the recording";
    EXPECT_TRUE(first.report);
    EXPECT_FALSE(saves.last_save_ok()) << "the latest has not answered";

    SaveAnswer second = saves.on_answer(answer("/b.csv"), 0, ctx);
    EXPECT_EQ(second.file, "/b.csv");
    EXPECT_TRUE(saves.last_save_ok());
    EXPECT_EQ(saves.in_flight(), 0u);
    EXPECT_EQ(ctx.status, "Saved to /b.csv. New data goes there too as it comes in.");
}

TEST(RecordingSaves, AFailureLeavesTheRecordingUnsavedOnlyWhenNoLaterSaveIsInFlight) {
    RecordingContext ctx;
    RecordingSaves saves;
    saves.requested("/a.csv", false, 0);
    saves.requested("/a.csv", true, 0);
    // Two saves of the same file are in flight. The first failure leaves one that still carries
    // the data, so nothing is marked unsaved; the second leaves none, and dirty comes back true.
    EXPECT_FALSE(saves.on_answer(answer("/a.csv", "disk full"), 0, ctx).dirty);
    EXPECT_EQ(ctx.status, "Error saving data: disk full");
    EXPECT_TRUE(saves.on_answer(answer("/a.csv", "disk full", true), 0, ctx).dirty);
    EXPECT_EQ(ctx.status, "Couldn't save to a.csv: disk full. Trying again as data comes in.");
    EXPECT_TRUE(saves.failure_reported());
}

TEST(RecordingSaves, AnAnswerForARecordingClearedSinceChangesNothingOfTheNewOne) {
    RecordingContext ctx;
    RecordingSaves saves;
    saves.requested("/a.csv", true, 3);
    // The save was requested for recording 3 and is answered when 4 is current. The mismatch alone
    // makes the answer stale, although the path is the same.
    const SaveAnswer failed = saves.on_answer(answer("/a.csv", "gone", true), 4, ctx);
    EXPECT_FALSE(failed.dirty);
    EXPECT_FALSE(saves.failure_reported()) << "the failure was the old recording's";

    saves.requested("/a.csv", false, 3);
    const SaveAnswer saved = saves.on_answer(answer("/a.csv"), 4, ctx);
    EXPECT_EQ(saved.file, std::nullopt);
    EXPECT_FALSE(saved.report);
}

TEST(RecordingSaves, AReportedAutomaticFailureIsTakenBackByTheNextSuccess) {
    RecordingContext ctx;
    RecordingSaves saves;
    saves.requested("/d/a.csv", true, 0);
    saves.on_answer(answer("/d/a.csv", "locked", true), 0, ctx);
    ASSERT_TRUE(saves.failure_reported());
    saves.requested("/d/a.csv", true, 0);
    saves.on_answer(answer("/d/a.csv", "locked", true), 0, ctx);
    EXPECT_EQ(ctx.status, "Couldn't save to a.csv: locked. Trying again as data comes in.")
        << "said once";
    // The check above can't tell an untouched status from one written again with the same words.
    // Emptying it first makes a repeated message visible.
    ctx.status.clear();
    saves.on_answer(answer("/d/a.csv", "locked", true), 0, ctx);
    EXPECT_EQ(ctx.status, "") << "not repeated";
    saves.requested("/d/a.csv", true, 0);
    saves.on_answer(answer("/d/a.csv", std::nullopt, true), 0, ctx);
    EXPECT_EQ(ctx.status, "Saving to a.csv again.");
    EXPECT_FALSE(saves.failure_reported());
}

TEST(RecordingSaves, TheNextAutomaticSaveWaitsWhileASaveIsInFlightAndAfterItsBackoff) {
    RecordingContext ctx;
    ctx.time = 100.0;
    RecordingSaves saves;
    EXPECT_TRUE(saves.auto_save_due(ctx.time));
    saves.auto_save_started(ctx.time);
    saves.requested("/a.csv", true, 0);
    // The time is far beyond any pause, so the save in flight is the one thing that can hold the
    // next one back.
    EXPECT_FALSE(saves.auto_save_due(1e9)) << "one at a time";
    ctx.time = 101.0;  // the save took a second
    saves.on_answer(answer("/a.csv", std::nullopt, true), 0, ctx);
    // Started at 100 and answered at 101, the save took 1 s, so the pause is one second times the
    // backoff factor, counted from the answer and not from the start.
    EXPECT_EQ(saves.next_save_at(), 101.0 + kAutoSaveBackoff * 1.0);
    EXPECT_FALSE(saves.auto_save_due(101.0 + kAutoSaveBackoff - 0.1));
    EXPECT_TRUE(saves.auto_save_due(101.0 + kAutoSaveBackoff));

    // A save the user asked for is not timed; the next automatic one waits the least.
    saves.requested("/a.csv", false, 0);
    // The last automatic save started at 100. Were that start still used, this answer would count
    // as a save of 100 s and push the next one far out; instead the pause falls to the minimum.
    ctx.time = 200.0;
    saves.on_answer(answer("/a.csv"), 0, ctx);
    EXPECT_EQ(saves.next_save_at(), 200.0 + kMinAutoSaveInterval);
}

}  // namespace
}  // namespace korvi
