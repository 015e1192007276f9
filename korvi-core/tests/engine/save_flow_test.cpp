// The session ending's record on its own: which answer the ending waits for, when it waits
// for the file, and follow-ups that run once. The rules through the engine are in
// saving_test.cpp.
#include <korvi/engine/save_flow.hpp>

#include <gtest/gtest.h>

namespace korvi {
namespace {

FinishingStep saving_step(std::optional<std::string> project, std::optional<std::string> file) {
    FinishingStep step;
    step.text = "Saving…";
    step.cloud_project = std::move(project);
    step.file = std::move(file);
    step.name = "Run 1";
    return step;
}

TEST(SaveFlowFinishing, TheOpeningAnswerIsKnownByItsOwnRequest) {
    SaveFlow flow;
    EXPECT_FALSE(flow.saving_to_file());
    // No opening is awaited yet, and 0 must not match a request number that was never given out.
    // The same holds below while the step is still saving.
    EXPECT_FALSE(flow.awaits_opening(0));

    // A review opened meanwhile draws from the same counter.
    const std::uint64_t review = flow.next_request();
    flow.begin_finishing(saving_step("rec-1", "/data/run.csv"));
    EXPECT_TRUE(flow.saving_to_file());
    EXPECT_FALSE(flow.awaits_opening(0));

    // The step that was saving becomes the opening one, with its own request number and new text,
    // and it no longer counts as saving to a file. Its name is kept, as the ended step shows.
    const FinishingStep& opening = flow.start_opening("Opening the recording…");
    EXPECT_EQ(opening.kind, FinishingStep::Kind::opening);
    EXPECT_NE(opening.request, review);
    EXPECT_EQ(opening.text, "Opening the recording…");
    EXPECT_FALSE(flow.saving_to_file());
    EXPECT_TRUE(flow.awaits_opening(opening.request));
    EXPECT_FALSE(flow.awaits_opening(review));
    // The number is copied because opening refers to the step inside the flow, which end_finishing
    // takes away.
    const std::uint64_t request = opening.request;
    EXPECT_GT(flow.next_request(), request);

    // Ending hands the step over and empties the flow, so the late answer finds nothing waiting
    // and a second end returns nothing.
    const std::optional<FinishingStep> ended = flow.end_finishing();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->name, "Run 1");
    EXPECT_FALSE(flow.finishing());
    EXPECT_FALSE(flow.awaits_opening(request));
    EXPECT_FALSE(flow.end_finishing());
}

TEST(SaveFlowFinishing, AFailedFileLeavesTheAccountCopyToOpen) {
    SaveFlow flow;
    flow.begin_finishing(saving_step("rec-1", "/data/run.csv"));
    // Dropping the file doesn't end the step: the project stays, so the ending can go on with the
    // account's copy.
    flow.drop_file();
    EXPECT_FALSE(flow.saving_to_file());
    ASSERT_TRUE(flow.finishing());
    EXPECT_EQ(flow.finishing()->cloud_project, "rec-1");
    EXPECT_FALSE(flow.finishing()->file);

    SaveFlow account_only;
    // The ending is under way, but without a file there is no file answer to wait for.
    account_only.begin_finishing(saving_step("rec-2", std::nullopt));
    EXPECT_FALSE(account_only.saving_to_file());
}

TEST(SaveFlowFollowUps, EachRunsOnce) {
    SaveFlow flow;
    EXPECT_FALSE(flow.take_after_save());
    flow.then(AfterSave::close_app);
    flow.then(AfterSave::end_session);  // a later answer replaces the earlier one
    EXPECT_EQ(flow.after_save(), AfterSave::end_session);
    EXPECT_EQ(flow.take_after_save(), AfterSave::end_session);
    EXPECT_FALSE(flow.after_save());
    flow.then(AfterSave::close_again);
    // Passing no follow-up withdraws the one set just before, so the later take comes back empty.
    flow.then(std::nullopt);
    EXPECT_FALSE(flow.take_after_save());

    EXPECT_FALSE(flow.take_close_after_review_save());
    flow.close_after_review_save();
    EXPECT_TRUE(flow.take_close_after_review_save());
    EXPECT_FALSE(flow.take_close_after_review_save());

    // Noting the time of a request doesn't start the close; mark_closing does.
    flow.note_close_request(12.5);
    EXPECT_EQ(flow.last_close_request(), 12.5);
    EXPECT_FALSE(flow.closing());
    flow.mark_closing();
    EXPECT_TRUE(flow.closing());
}

}  // namespace
}  // namespace korvi
