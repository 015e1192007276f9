#include "korvi/cloud/sync.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "korvi/cloud/item.hpp"
#include "korvi/cloud/outbox.hpp"
#include "support/jobs.hpp"
#include "support/temp_dir.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::tree;

struct SyncFixture : ::testing::Test {
    TempDir dir;
    std::string cloud = dir / "cloud";
    std::pair<InboxSender, InboxReceiver> inbox = make_inbox();

    Sync start(std::optional<std::string> stored = std::nullopt) {
        SyncOptions options;
        options.cloud_folder = cloud;
        options.publish_pause = std::chrono::milliseconds(1);
        options.worker.reset();
        auto s = Sync::start(Config{}, http::HttpClient{}, inbox.first, std::move(stored), options);
        EXPECT_TRUE(s.ok());
        return std::move(s).value();
    }
};

TEST_F(SyncFixture, JobsBecomeFilesAndSurviveARestartInOrder) {
    {
        Sync sync = start();
        sync.enqueue("a", sync_jobs::Record{"r", json{{"n", 1}}});
        sync.enqueue("b", sync_jobs::Record{"r", json{{"n", 2}}});
        sync.enqueue("a", testing::upload_job("r", true));
        sync.wait_until_sent(std::chrono::milliseconds(10));
        EXPECT_EQ(sync.queued(), 0u);
        auto files = tree(cloud + "/outbox");
        EXPECT_EQ(files.size(), 5u);
        EXPECT_TRUE(files.count("a/0000000000000001.json"));
        EXPECT_TRUE(files.count("b/0000000000000002.json"));
        EXPECT_TRUE(files.count("a/0000000000000003.csv.gz"));
        EXPECT_TRUE(files.count("a/0000000000000004.json"));
    }
    Sync again = start();
    again.enqueue("b", sync_jobs::EndLive{"r"});
    again.wait_until_sent(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(cloud + "/outbox/b/0000000000000005.json"));
    SharedSyncState& shared = again.shared();
    shared.state.credentials = {{"a", "ra"}, {"b", "rb"}};
    auto survey = pending_accounts(cloud + "/outbox", shared);
    EXPECT_EQ(survey.total, 5u);
    ASSERT_TRUE(survey.next);
    EXPECT_EQ(survey.next->path, cloud + "/outbox/a/0000000000000001.json");
}

TEST_F(SyncFixture, AccountStateRules) {
    save_credentials(cloud, {{"u1", "r1"}});
    Sync sync = start("u0");
    auto& shared = sync.shared();
    EXPECT_FALSE(sync.use_account("u0"));
    EXPECT_EQ(shared.state.current, "u0");
    EXPECT_TRUE(sync.use_account("u1"));
    EXPECT_EQ(shared.state.current, "u1");
    sync.sign_out("other");
    EXPECT_EQ(shared.state.current, "u1");
    sync.sign_out("u1");
    EXPECT_EQ(shared.state.current, std::nullopt);
    EXPECT_EQ(shared.state.credentials.count("u1"), 1u);  // kept until its Items are sent

    shared.state.refused.insert("u2");
    auto before = SteadyClock::now();
    sync.signed_in("u2", "r2", "id2", 3600);
    EXPECT_EQ(shared.state.current, "u2");
    EXPECT_FALSE(shared.state.refused.count("u2"));
    auto expiry = shared.state.id_tokens.at("u2").expiry;
    EXPECT_GE(expiry, before + std::chrono::seconds(3480));
    EXPECT_LE(expiry, SteadyClock::now() + std::chrono::seconds(3480));
    EXPECT_EQ(load_credentials(cloud), (Credentials{{"u1", "r1"}, {"u2", "r2"}}));
    sync.signed_in("u3", "r3", "id3", 100);
    EXPECT_LE(shared.state.id_tokens.at("u3").expiry, SteadyClock::now());
}

TEST(SyncTokens, ExpiryNeverOverflows) {
    auto now = SteadyClock::now();
    EXPECT_EQ(token_expiry(now, UINT64_MAX), SteadyClock::time_point::max());
    EXPECT_EQ(token_expiry(now, 60), now);
}

}  // namespace
}  // namespace korvi
