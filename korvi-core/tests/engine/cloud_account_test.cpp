// The cloud account on its own: a sign-in that runs at most once, an awaited save finished
// only by an empty outbox without error, what signing out and an expired sign-in forget, and
// the live recording's hand-over. Sign-in and saving through the engine are in cloud_test.cpp.
#include <korvi/engine/cloud_account.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using testing::RecordingContext;

const Account kAda{"uid-ada", "ada@example.org", "Ada", ""};

CloudAccount signed_in(RecordingContext& ctx) {
    CloudAccount cloud;
    cloud.on_signed_in(events::SignedIn{kAda, true}, ctx);
    return cloud;
}

LiveCloudRecording live_recording(std::string id) {
    LiveCloudRecording live;
    live.sync.recording_id = std::move(id);
    live.sync.name = "Run 1";
    live.uid = kAda.uid;
    live.clear_count = 2;
    return live;
}

TEST(CloudAccountSignIn, RunsOnceAndIsCancelledOnlyWhileRunning) {
    CloudAccount cloud;
    RecordingContext ctx;
    cloud.cancel_sign_in(ctx);
    EXPECT_TRUE(ctx.effects.empty());

    cloud.start_sign_in(ctx);
    cloud.start_sign_in(ctx);
    EXPECT_TRUE(cloud.signing_in());
    EXPECT_EQ(ctx.all<effects::StartSignIn>().size(), 1u);
    EXPECT_EQ(ctx.status, "Signing in with Google in your browser…");

    cloud.cancel_sign_in(ctx);
    EXPECT_FALSE(cloud.signing_in());
    EXPECT_EQ(ctx.all<effects::CancelSignIn>().size(), 1u);
    EXPECT_EQ(ctx.status, "Sign-in cancelled.");

    cloud.start_sign_in(ctx);
    cloud.on_sign_in_failed(events::SignInFailed{"the browser closed"}, ctx);
    EXPECT_FALSE(cloud.signing_in());
    EXPECT_EQ(ctx.status, "Couldn't sign in: the browser closed");
    EXPECT_FALSE(cloud.account());

    // Signed in, a further sign-in does nothing.
    cloud.start_sign_in(ctx);
    cloud.on_signed_in(events::SignedIn{kAda, false}, ctx);
    EXPECT_FALSE(cloud.signing_in());
    EXPECT_EQ(cloud.account(), kAda);
    EXPECT_TRUE(cloud.signed_in_as("uid-ada"));
    EXPECT_FALSE(cloud.signed_in_as("uid-bob"));
    EXPECT_EQ(ctx.status,
              "Signed in as ada@example.org. Save a recording online to keep it in your KORVI "
              "account.");
    ctx.effects.clear();
    cloud.start_sign_in(ctx);
    EXPECT_TRUE(ctx.effects.empty());
    EXPECT_FALSE(cloud.signing_in());
}

TEST(CloudAccountSignIn, ARestoredAccountSaysNothingAndANamelessEmailShowsTheName) {
    RecordingContext ctx;
    CloudAccount cloud = signed_in(ctx);
    EXPECT_EQ(ctx.status, "");
    EXPECT_TRUE(ctx.changed);
    cloud.on_signed_in(events::SignedIn{Account{"uid-bob", "", "Bob", ""}, false}, ctx);
    EXPECT_EQ(ctx.status,
              "Signed in as Bob. Save a recording online to keep it in your KORVI account.");
}

TEST(CloudAccountSync, AnAwaitedSaveEndsOnlyWithAnEmptyOutboxAndNoError) {
    struct Row {
        std::uint32_t pending;
        std::optional<std::string> error;
        bool saved;
    };
    const std::vector<Row> rows = {
        {0, std::nullopt, true}, {3, std::nullopt, false}, {0, "offline", false}};
    for (const Row& row : rows) {
        RecordingContext ctx;
        CloudAccount cloud = signed_in(ctx);
        cloud.await_upload();
        cloud.on_sync_status(events::SyncStatus{row.error, row.pending}, ctx);
        EXPECT_EQ(cloud.awaiting_upload(), !row.saved) << row.pending;
        EXPECT_EQ(ctx.status, row.saved ? "Saved to your KORVI account." : "") << row.pending;
        EXPECT_EQ(cloud.sync_pending(), row.pending);
        EXPECT_EQ(cloud.sync_error(), row.error);
        EXPECT_TRUE(ctx.changed);
    }
    // Nothing awaited: an empty outbox says nothing.
    RecordingContext ctx;
    CloudAccount cloud = signed_in(ctx);
    cloud.on_sync_status(events::SyncStatus{std::nullopt, 0}, ctx);
    EXPECT_EQ(ctx.status, "");
}

TEST(CloudAccountSignOut, ForgetsTheAccountAndWhatWaitedForIt) {
    RecordingContext ctx;
    CloudAccount cloud = signed_in(ctx);
    cloud.await_upload();
    cloud.fail_save("the link broke");
    cloud.stream_ended(EndedCloudRecording{2, "Run 1"});
    cloud.sign_out(ctx);
    EXPECT_FALSE(cloud.account());
    EXPECT_FALSE(cloud.awaiting_upload());
    EXPECT_FALSE(cloud.save_error());
    EXPECT_FALSE(cloud.ended());
    ASSERT_EQ(ctx.all<effects::SignOut>().size(), 1u);
    EXPECT_EQ(ctx.all<effects::SignOut>()[0].uid, "uid-ada");
    EXPECT_EQ(ctx.status, "Signed out. Recordings are kept on this computer only.");
    // Signed out already: nothing more goes out.
    cloud.sign_out(ctx);
    EXPECT_EQ(ctx.all<effects::SignOut>().size(), 1u);
}

TEST(CloudAccountSignOut, AnExpiredSignInKeepsTheReasonTheStreamStopped) {
    RecordingContext ctx;
    CloudAccount cloud = signed_in(ctx);
    cloud.await_upload();
    cloud.fail_save("your sign-in has expired");
    cloud.sign_in_expired(ctx);
    EXPECT_FALSE(cloud.account());
    EXPECT_FALSE(cloud.awaiting_upload());
    EXPECT_EQ(cloud.save_error(), "your sign-in has expired");
    EXPECT_TRUE(ctx.effects.empty());  // the stored account is the runtime's to drop
    EXPECT_EQ(ctx.status,
              "Your KORVI account sign-in has expired. Sign in again to send what's waiting.");
}

TEST(CloudAccountLive, ANewStreamClearsTheOldFailureAndIsHandedOverOnce) {
    RecordingContext ctx;
    CloudAccount cloud = signed_in(ctx);
    EXPECT_FALSE(cloud.live_sync());
    cloud.fail_save("signed out");
    cloud.stream_ended(EndedCloudRecording{1, "Run 0"});
    EXPECT_TRUE(cloud.awaiting_upload());
    cloud.start_live(live_recording("rec-1"));
    EXPECT_FALSE(cloud.save_error());
    EXPECT_FALSE(cloud.ended());
    ASSERT_TRUE(cloud.live_sync());
    cloud.live_sync()->name = "Renamed";
    EXPECT_EQ(cloud.live()->sync.name, "Renamed");

    std::optional<LiveCloudRecording> taken = cloud.take_live();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sync.recording_id, "rec-1");
    EXPECT_EQ(taken->clear_count, 2u);
    EXPECT_FALSE(cloud.live());
    EXPECT_FALSE(cloud.take_live());
}

}  // namespace
}  // namespace korvi
