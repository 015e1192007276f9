// The review on its own: when its annotations are written back to the file, what a failed
// write-back leaves, and how annotation commands keep to the recording's time span. Opening
// and leaving through the engine are in the cloud and saving tests.
#include <korvi/engine/review_session.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::IsEmpty;
using testing::RecordingContext;

constexpr const char* kPath = "/data/run.csv";

// A file review of one channel with readings from 100 s to 160 s.
Review file_review(ReviewKey key = ReviewKey::file(kPath)) {
    Review r;
    // The default key names a local file, the kind of review that can be written back. Tests that
    // expect no write pass a cloud key or set read_only.
    r.key = std::move(key);
    r.name = "run";
    r.order = {0};
    ReviewChannel& a1 = r.channels[0];
    a1.label = "A1";
    a1.times = {100.0, 130.0, 160.0};
    a1.values = {20.0, 21.0, 22.0};
    // The cursor sits between the first and last reading, so an annotation placed at the cursor
    // can be told from one clamped to either end.
    r.cursor = 130.0;
    return r;
}

// Kind 3 marks a review's write-back, the same number the tests put in their answers. The context
// keeps what was emitted earlier, so the sizes compared below are totals since the start of the
// test.
std::vector<effects::SaveFile> write_backs(const RecordingContext& ctx) {
    std::vector<effects::SaveFile> out;
    for (auto& s : ctx.all<effects::SaveFile>())
        if (s.kind == 3) out.push_back(s);
    return out;
}

struct ReviewSessionEdits : ::testing::Test {
    RecordingContext ctx;
    ReviewSession review;

    void SetUp() override { review.install(file_review(), ctx); }
    void annotate(std::string text = "note") {
        // Neither a channel nor a time is given, so the note lands at the cursor. A failing ASSERT
        // in a helper leaves just the helper; the test that called it runs on.
        ASSERT_TRUE(review.annotation_command(cmd::AddAnnotation{{}, {}, std::move(text)}, ctx));
    }
    void tick_at(double t) {
        ctx.time = t;
        review.write_back_tick(ctx);
    }
};

TEST_F(ReviewSessionEdits, WritesBackOnceTheUserLeftTheEditsAloneForTheDelay) {
    annotate();
    tick_at(1001.0);
    ctx.time = 1001.0;
    annotate("second");
    // The first tick falls 0.01 s short of the second edit's deadline and the next one exactly on
    // it, so the wait runs from the last edit and its end is included.
    tick_at(1001.0 + kReviewWriteBackDelay - 0.01);
    EXPECT_THAT(write_backs(ctx), IsEmpty()) << "the second edit restarted the wait";
    tick_at(1001.0 + kReviewWriteBackDelay);
    const auto saves = write_backs(ctx);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].path, kPath);
    EXPECT_EQ(review.edits().writing, 2u) << "both edits are on their way";
    EXPECT_TRUE(review.edits().unsaved());

    tick_at(1010.0);
    EXPECT_EQ(write_backs(ctx).size(), 1u) << "one write-back at a time";
    review.on_written({kPath, std::nullopt, false, 3}, ctx);
    EXPECT_FALSE(review.edits().unsaved());
    tick_at(1020.0);
    EXPECT_EQ(write_backs(ctx).size(), 1u) << "nothing left to write";
}

TEST_F(ReviewSessionEdits, AnEditWhileWritingIsWrittenAfterTheAnswer) {
    annotate();
    tick_at(1000.0 + kReviewWriteBackDelay);
    ctx.time = 1002.0;
    // The save under way covers edit 1 and this makes edit 2. The answer settles what was in the
    // save, so edit 2 stays unsaved and needs a write of its own. The number in writing is a
    // running total, hence 2 and not 1 below.
    annotate("later");
    review.on_written({kPath, std::nullopt, false, 3}, ctx);
    EXPECT_TRUE(review.edits().unsaved()) << "the file holds only the first edit";
    tick_at(1002.0 + kReviewWriteBackDelay);
    ASSERT_EQ(write_backs(ctx).size(), 2u);
    EXPECT_EQ(review.edits().writing, 2u);
}

TEST_F(ReviewSessionEdits, AFailedWriteBackMakesTheReviewReadOnlyAndIsNeverRetriedByItself) {
    annotate();
    tick_at(1000.0 + kReviewWriteBackDelay);
    // The edits stay unsaved after the failure, yet neither a later tick nor leaving sends another
    // save: the total below remains one.
    review.on_written({kPath, std::string("disk full"), false, 3}, ctx);
    EXPECT_EQ(ctx.status, "Couldn’t save annotations to run.csv: disk full");
    EXPECT_EQ(review.review()->read_only, "it couldn’t be saved to its file: disk full");
    EXPECT_EQ(review.edits().write_error, "it couldn’t be saved to its file: disk full");
    EXPECT_TRUE(review.edits().unsaved());

    tick_at(1100.0);
    review.leave(ctx);
    EXPECT_EQ(write_backs(ctx).size(), 1u);
    EXPECT_FALSE(review.save_before_close(ctx));
}

TEST_F(ReviewSessionEdits, AnAnswerForAnotherFileOnlyReportsItsFailure) {
    // A success for a file that is no longer shown is silent. A failure must be told, since those
    // edits have no open review left to show it, but the current review stays writable.
    review.on_written({"/data/old.csv", std::nullopt, false, 3}, ctx);
    EXPECT_EQ(ctx.status, "");
    review.on_written({"/data/old.csv", std::string("gone"), false, 3}, ctx);
    EXPECT_EQ(ctx.status,
              "Couldn’t save annotations to old.csv: gone. Export a copy to keep them.");
    EXPECT_FALSE(review.review()->read_only);
}

TEST_F(ReviewSessionEdits, LeavingWritesEditsYoungerThanTheDelayButNotTwice) {
    annotate();
    // Leaving doesn't wait for the delay: no tick has run, so the one save comes from leave
    // itself, which then drops the review.
    review.leave(ctx);
    EXPECT_EQ(write_backs(ctx).size(), 1u);
    EXPECT_FALSE(review.review());

    RecordingContext again;
    ReviewSession writing;
    writing.install(file_review(), again);
    ASSERT_TRUE(writing.annotation_command(cmd::AddAnnotation{{}, {}, "x"}, again));
    // True tells the caller that a write is on its way and closing should wait for it. The leave
    // that follows finds the edits covered and adds no second save.
    EXPECT_TRUE(writing.save_before_close(again));
    writing.leave(again);
    EXPECT_EQ(write_backs(again).size(), 1u) << "the edits were already on their way";
}

TEST(ReviewSessionWriteBack, ACloudOrReadOnlyReviewIsNeverWritten) {
    Review read_only = file_review();
    read_only.read_only = "it’s one channel’s export";
    // Both reviews accept the annotation; what they refuse is each way of writing it: the tick,
    // the save before closing and leaving. Each r is a copy of a list element, so it can be moved
    // from.
    for (Review r : {file_review(ReviewKey::cloud("p1")), read_only}) {
        RecordingContext ctx;
        ReviewSession review;
        review.install(std::move(r), ctx);
        ASSERT_TRUE(review.annotation_command(cmd::AddAnnotation{{}, {}, "x"}, ctx));
        ctx.time += 60;
        review.write_back_tick(ctx);
        EXPECT_FALSE(review.save_before_close(ctx));
        review.leave(ctx);
        EXPECT_THAT(write_backs(ctx), IsEmpty());
    }
}

TEST_F(ReviewSessionEdits, AnnotationsStayWithinTheRecordingsTimeSpan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With readings from 100 to 160, a time of 10 becomes 100 and 500 becomes 160, while a note
    // without a time takes the cursor's 130. The empty text is accepted as a command but adds
    // neither a note nor an edit.
    ASSERT_TRUE(review.annotation_command(cmd::AddAnnotation{0u, 10.0, "early"}, ctx));
    ASSERT_TRUE(review.annotation_command(cmd::AddAnnotation{{}, 500.0, "late"}, ctx));
    annotate("at the cursor");
    annotate("");
    const auto& notes = review.review()->annotations;
    ASSERT_EQ(notes.size(), 3u) << "an empty text adds nothing";
    EXPECT_EQ(notes[0].time, 100.0);
    EXPECT_EQ(notes[1].time, 160.0);
    EXPECT_EQ(notes[2].time, 130.0);
    EXPECT_EQ(review.edits().edits, 3u);

    // The id finds the note whatever its time becomes. Moving it to 1e9 clamps it to 160 and makes
    // edit 4; the list isn't sorted by time, so it stays at index 0. A NaN or the time it already
    // has changes nothing.
    const std::uint32_t id = notes[0].id;
    review.annotation_command(cmd::MoveAnnotation{id, 1e9}, ctx);
    EXPECT_EQ(review.review()->annotations[0].time, 160.0);
    review.annotation_command(cmd::MoveAnnotation{id, nan}, ctx);
    review.annotation_command(cmd::MoveAnnotation{id, 160.0}, ctx);
    EXPECT_EQ(review.edits().edits, 4u) << "no move, no edit";

    // NaN is ignored rather than clamped, because it has no nearest end; -5 goes to the first
    // reading.
    review.seek(nan);
    EXPECT_EQ(review.review()->cursor, 130.0);
    review.seek(-5.0);
    EXPECT_EQ(review.review()->cursor, 100.0);

    // False means the command was not taken, so the caller can pass it on.
    EXPECT_FALSE(review.annotation_command(cmd::SeekReview{120.0}, ctx)) << "not an annotation";
    ReviewSession none;
    EXPECT_FALSE(none.annotation_command(cmd::AddAnnotation{{}, {}, "x"}, ctx))
        << "without a review the live recording takes it";
}

TEST(ReviewSessionOpening, OnlyTheAwaitedAnswerOpensAndAFailureSaysWhy) {
    RecordingContext ctx;
    ReviewSession review;
    review.open(effects::LocalFile{kPath}, std::nullopt, "run", ReviewHints{}, 7, ctx);
    EXPECT_EQ(ctx.status, "Opening “run”…");
    EXPECT_TRUE(review.active());

    // The opening waits for request 7, so an answer numbered 6 is ignored even though it carries a
    // valid review.
    events::RecordingOpened stale{file_review(), 6};
    review.on_opened(stale, ctx);
    EXPECT_FALSE(review.review());

    // The error text ends in a full stop. The status drops it and the message keeps it as the end
    // of its sentence.
    events::RecordingOpened failed{error("it isn’t a recording."), 7};
    review.on_opened(failed, ctx);
    EXPECT_FALSE(review.active());
    EXPECT_EQ(ctx.status, "Couldn’t open “run”: it isn’t a recording");
    EXPECT_EQ(ctx.message(), "“run” couldn’t be opened: it isn’t a recording.");

    review.open(effects::CloudProject{"p1"}, "uid", "Cloud run", ReviewHints{}, 8, ctx);
    EXPECT_TRUE(review.opens_project("p1"));
    // The key is read while the opening is pending and must differ once the review is shown, so
    // that whatever was tied to the old key can be told apart. The status names the opened review,
    // “run”, not the title given to open.
    const std::uint32_t key = review.key();
    events::RecordingOpened opened{file_review(ReviewKey::cloud("p1")), 8};
    review.on_opened(opened, ctx);
    EXPECT_EQ(ctx.status, "Opened “run”.");
    EXPECT_TRUE(review.shows_project("p1"));
    EXPECT_NE(review.key(), key);
}

}  // namespace
}  // namespace korvi
