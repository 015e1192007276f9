#include "korvi/cloud/sync_worker.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "korvi/cloud/item.hpp"
#include "korvi/cloud/outbox.hpp"
#include "support/fake_cloud.hpp"
#include "support/jobs.hpp"
#include "support/temp_dir.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Applied;
using testing::FakeCloud;
using testing::Scripted;
using testing::TempDir;

struct WorkerFixture : ::testing::Test {
    FakeCloud cloud;
    TempDir dir;
    std::string folder = dir / "cloud";
    std::string outbox = folder + "/outbox";
    std::pair<InboxSender, InboxReceiver> inbox = make_inbox();
    std::vector<EngineEvent> events;
    std::optional<Sync> sync;

    // Accounts that are not current are forgotten once their folder is empty; an entry that
    // is no Item keeps them for the test.
    void keep(const std::string& uid) { testing::write_file(outbox + "/" + uid + "/keep", ""); }

    void start(Config config) {
        SyncOptions options;
        options.cloud_folder = folder;
        options.publish_pause = std::chrono::milliseconds(20);
        options.worker =
            SyncWorkerTimings{std::chrono::milliseconds(5), std::chrono::milliseconds(40),
                              std::chrono::milliseconds(50), 1.5, 1.5};
        auto s = Sync::start(std::move(config), http::HttpClient{}, inbox.first, std::string("a"),
                             options);
        ASSERT_TRUE(s.ok());
        sync.emplace(std::move(s).value());
    }
    void start() { start(cloud.config()); }

    void accounts(Credentials c) {
        for (const auto& [uid, token] : c) cloud.add_account(uid, token);
        save_credentials(folder, c);
    }

    // Collects events until one after the last match satisfies the check; bounded so a
    // stuck worker fails.
    std::size_t cursor = 0;
    bool wait_for(const std::function<bool(const EngineEvent&)>& check) {
        auto until = SteadyClock::now() + std::chrono::seconds(20);
        for (; cursor < events.size(); ++cursor)
            if (check(events[cursor])) return ++cursor, true;
        while (SteadyClock::now() < until) {
            auto msg = inbox.second.pop_until(SteadyClock::now() + std::chrono::milliseconds(50));
            if (!msg) continue;
            auto* ev = std::get_if<msgs::Event>(&*msg);
            if (!ev) continue;
            events.push_back(ev->event);
            cursor = events.size();
            if (check(ev->event)) return true;
        }
        return false;
    }
    static bool eventually(const std::function<bool()>& check) {
        for (int i = 0; i < 2000; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool wait_status(std::uint32_t pending, std::optional<std::string> error) {
        return wait_for([&](const EngineEvent& e) {
            auto* s = std::get_if<events::SyncStatus>(&e);
            return s && s->pending == pending && s->error == error;
        });
    }
    std::vector<std::optional<std::string>> errors_seen() {
        std::vector<std::optional<std::string>> out;
        for (const auto& e : events)
            if (auto* s = std::get_if<events::SyncStatus>(&e)) out.push_back(s->error);
        return out;
    }
};

TEST_F(WorkerFixture, RecordingReachesTheCloudInOrderThroughDropsAndAServerStorm) {
    accounts({{"a", "ra"}, {"b", "rb"}});
    keep("b");
    // A stall the client gives up on (a dropped connection), then a run of server errors.
    cloud.script("/db/", {{200, "", std::chrono::milliseconds(4000)},
                          {503, ""},
                          {500, R"({"error":"busy"})"},
                          {503, ""},
                          {502, ""}});
    start();
    ASSERT_TRUE(wait_status(0, std::nullopt));
    sync->enqueue("a", sync_jobs::Record{"r1", json{{"name", "one"}}});
    sync->enqueue("b", sync_jobs::Chunk{"r1", json{{"t0", 0}}, 1});
    sync->enqueue("a", testing::upload_job("r2", true, json{{"name", "two"}, {"updatedAt", 5}}));
    sync->enqueue("a", sync_jobs::EndLive{"r2"});
    ASSERT_TRUE(wait_for([](const EngineEvent& e) {
        auto* s = std::get_if<events::SyncStatus>(&e);
        return s && s->error == "no connection";
    }));
    ASSERT_TRUE(wait_status(0, std::nullopt));

    auto applied = cloud.applied();
    ASSERT_EQ(applied.size(), 6u);
    EXPECT_EQ(applied[0], (Applied{"PATCH", "recordings/a/r1", R"({"name":"one"})"}));
    EXPECT_EQ(applied[1], (Applied{"PUT", "live/b/r1/chunks/000001", R"({"t0":0})"}));
    EXPECT_EQ(applied[2], (Applied{"UPLOAD", "users/a/recordings/r2/data.csv.gz", ""}));
    EXPECT_EQ(applied[3].method, "PATCH");
    EXPECT_EQ(applied[3].path, "recordings/a/r2");
    auto blob = cloud.object("users/a/recordings/r2/data.csv.gz");
    ASSERT_TRUE(blob);
    EXPECT_EQ(json::parse(applied[3].body), (json{{"name", "two"},
                                                  {"updatedAt", 5},
                                                  {"file",
                                                   {{"path", "users/a/recordings/r2/data.csv.gz"},
                                                    {"bucket", "bucket"},
                                                    {"bytes", blob->size()}}}}));
    EXPECT_EQ(applied[4].method, "COMMIT");
    EXPECT_EQ(applied[4].path,
              "projects/p/databases/korvira/documents/users/a/recordingPreviews/r2");
    EXPECT_EQ(applied[5], (Applied{"DELETE", "live/a/r2", ""}));
    auto commit = json::parse(applied[4].body);
    EXPECT_EQ(commit["writes"][0]["updateTransforms"],
              json::parse(R"([{"fieldPath":"updatedAt","setToServerValue":"REQUEST_TIME"}])"));
    EXPECT_EQ(commit["writes"][0]["update"]["fields"]["of"]["stringValue"],
              "file:" + std::to_string(blob->size()) + ":5");

    auto errors = errors_seen();
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        std::optional<std::string>("503 Service Unavailable")),
              errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(), std::optional<std::string>("busy")),
              errors.end());
    EXPECT_EQ(testing::tree(outbox).size(), 1u);  // b's keep
}

TEST_F(WorkerFixture, RefusalsAreSetAsideAndRefusedSignInsReported) {
    accounts({{"a", "ra"}, {"b", "rb"}});
    save_credentials(folder, {{"a", "ra"}, {"b", "rb"}, {"c", "unknown-to-the-cloud"}});
    keep("b");
    keep("c");
    start();
    ASSERT_TRUE(wait_status(0, std::nullopt));
    // c's refresh is refused: reported once, its Item stays while b's goes out.
    sync->enqueue("c", sync_jobs::Record{"r", json(1)});
    ASSERT_TRUE(wait_for([](const EngineEvent& e) {
        auto* x = std::get_if<events::SignInExpired>(&e);
        return x && x->uid == "c";
    }));
    ASSERT_TRUE(wait_status(1, "sign in again to send what's waiting (invalid refresh token)"));
    sync->enqueue("b", sync_jobs::Record{"r", json(2)});
    ASSERT_TRUE(eventually([&] { return cloud.db("recordings/b/r") == json(2); }));
    EXPECT_TRUE(fs::exists(outbox + "/c/0000000000000001.json"));

    // A refused write goes to "failed" with the cloud's text.
    cloud.script("/db/recordings/a/x", {{409, R"({"error":"conflict"})"}});
    sync->enqueue("a", sync_jobs::Record{"x", json(3)});
    ASSERT_TRUE(
        wait_status(1, "the cloud refused something (conflict); it's kept on this computer"));
    EXPECT_TRUE(fs::exists(outbox + "/failed/a/0000000000000003.json"));

    // Three rejected tokens in a row set the Item aside on the third.
    cloud.script("/db/live/a/", {{401, ""}, {401, ""}, {401, ""}});
    sync->enqueue("a", sync_jobs::Chunk{"y", json(4), 2});
    ASSERT_TRUE(wait_status(
        1, "the cloud refused something (401 Unauthorized); it's kept on this computer"));
    EXPECT_EQ(cloud.requests("/db/live/a/y"), 3u);
    EXPECT_TRUE(fs::exists(outbox + "/failed/a/0000000000000004.json"));

    // A live stream whose recording did not finish stays.
    cloud.set_db("recordings/a/z/status", "live");
    sync->enqueue("a", sync_jobs::EndLive{"z"});
    ASSERT_TRUE(
        wait_status(1,
                    "the cloud refused something (its last copy didn't upload, so its live stream "
                    "stays); it's kept on this computer"));

    // An unreadable Item file.
    testing::write_file(outbox + "/a/0000000000000090.json", "{}");
    sync->enqueue("a", sync_jobs::Record{"w", json(5)});  // wakes the worker
    ASSERT_TRUE(eventually([&] { return cloud.db("recordings/a/w") == json(5); }));
    EXPECT_TRUE(eventually([&] { return fs::exists(outbox + "/failed/a/0000000000000090.json"); }));
    EXPECT_TRUE(
        wait_status(1, "the cloud refused something (unreadable); it's kept on this computer"));
}

TEST_F(WorkerFixture, ProjectDeletionAndRefusedPreview) {
    accounts({{"a", "ra"}});
    cloud.set_db("live/a/r/chunks/000001", json(1));
    cloud.set_db("recordings/a/r", json{{"name", "n"}});
    cloud.script(std::string("/v1/projects/p/databases/korvira/documents:commit"),
                 {{400, R"({"error":{"message":"bad"}})"}});
    start();
    // The stored file is gone already (404): both nodes still go.
    sync->enqueue("a", sync_jobs::DeleteProject{"r"});
    // A refused preview is dropped, not retried.
    testing::write_file(
        outbox + "/a/0000000000000050.json",
        Item{items::Preview{"users/a/recordingPreviews/r", json::object()}}.serialize());
    ASSERT_TRUE(wait_status(0, std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cloud.db("live/a/r/chunks/000001"), std::nullopt);
    EXPECT_EQ(cloud.db("recordings/a/r"), std::nullopt);
    EXPECT_EQ(cloud.requests("/v1/projects/p/databases/korvira/documents:commit"), 1u);
    EXPECT_TRUE(testing::tree(outbox).empty());
}

TEST_F(WorkerFixture, ExitWaitEndsOnceAnOfflineWorkerReportsItsError) {
    accounts({{"a", "ra"}});
    Config offline = cloud.config();
    offline.database_base = testing::refused_url("");
    offline.database_base.pop_back();
    start(offline);
    sync->enqueue("a", sync_jobs::Record{"r", json(1)});
    auto begin = SteadyClock::now();
    sync->wait_until_sent(std::chrono::seconds(20));
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(wait_status(1, "no connection"));
}

TEST_F(WorkerFixture, BackOffDoublesUpToItsCeiling) {
    accounts({{"a", "ra"}});
    cloud.script("/db/recordings/a/r", {{503, ""}, {503, ""}, {503, ""}, {503, ""}, {503, ""}});
    SyncOptions options;
    options.cloud_folder = folder;
    options.worker =
        SyncWorkerTimings{std::chrono::milliseconds(40), std::chrono::milliseconds(160),
                          std::chrono::milliseconds(50), 5, 5};
    auto s =
        Sync::start(cloud.config(), http::HttpClient{}, inbox.first, std::string("a"), options);
    ASSERT_TRUE(s.ok());
    s->enqueue("a", sync_jobs::Record{"r", json(1)});
    ASSERT_TRUE(eventually([&] { return cloud.db("recordings/a/r") == json(1); }));
    auto at = cloud.request_times("/db/recordings/a/r");
    ASSERT_EQ(at.size(), 6u);
    const int floors[] = {40, 80, 160, 160, 160};
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(at[i + 1] - at[i], std::chrono::milliseconds(floors[i])) << "wait " << i;
}

TEST(SyncWorkerLimits, UploadTimeOutGrowsWithTheBlob) {
    EXPECT_EQ(upload_timeout_seconds(20'000'000), 400);
    EXPECT_EQ(upload_timeout_seconds(1'000'000), 300);
}

}  // namespace
}  // namespace korvi
