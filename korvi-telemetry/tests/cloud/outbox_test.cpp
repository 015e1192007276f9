#include "korvi/cloud/outbox.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "korvi/cloud/item.hpp"
#include "support/temp_dir.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::tree;
using testing::write_file;

std::string upload_item(const std::string& blob) {
    return Item{items::Upload{"users/u/recordings/r/data.csv.gz", blob, "recordings/u/r", nullptr}}
        .serialize();
}

TEST(OutboxNames, SequenceFromName) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> n;
    };
    for (const auto& c :
         {Case{"0000000000000042.json", 42}, Case{"0000000000000042.csv.gz", 42},
          Case{"12.tmp", 12}, Case{"12", 12}, Case{"+7.json", 7},
          Case{"18446744073709551615.json", UINT64_MAX}, Case{"18446744073709551616.json", {}},
          Case{"abc.json", {}}, Case{"-5.json", {}}, Case{".json", {}}, Case{"+.json", {}},
          Case{"\xFF"
               "1.json",
               {}}})
        EXPECT_EQ(outbox_seq_from_name(c.name), c.n) << c.name;
    EXPECT_EQ(outbox_file_name(42, ".json"), "0000000000000042.json");
}

struct OutboxFixture : ::testing::Test {
    TempDir dir;
    std::string outbox = dir / "outbox";
    SharedSyncState shared;
    void put(const std::string& rel, const std::string& content = "{}") {
        write_file(outbox + "/" + rel, content);
    }
};

TEST_F(OutboxFixture, SurveyCountsAllAndOffersOldestSendable) {
    shared.state.credentials = {{"A", "ra"}, {"B", "rb"}, {"D", "rd"}};
    shared.state.refused = {"B"};
    put("A/0000000000000004.json");
    put("A/0000000000000009.json");
    put("B/0000000000000001.json");
    put("B/0000000000000002.json");
    put("C/0000000000000003.json");
    put("C/0000000000000005.json");
    put("D/0000000000000010.json");
    put("D/.0000000000000003.json.7.saving");
    put("D/0000000000000003.csv.gz");
    put("failed/A/0000000000000001.json");
    put("0000000000000000.json");
    auto s = pending_accounts(outbox, shared);
    EXPECT_EQ(s.total, 7u);
    EXPECT_EQ(s.sendable, 3u);
    ASSERT_TRUE(s.next);
    EXPECT_EQ(s.next->uid, "A");
    EXPECT_EQ(s.next->path, outbox + "/A/0000000000000004.json");
    EXPECT_EQ(pending_accounts(dir / "nothing", shared).total, 0u);
}

TEST_F(OutboxFixture, DiscardAndSetAsideTakeTheBlobAlong) {
    put("u/0000000000000003.json", upload_item("0000000000000003.csv.gz"));
    put("u/0000000000000003.csv.gz", "gz");
    put("u/0000000000000004.json", upload_item("0000000000000004.csv.gz"));  // blob already gone
    put("u/0000000000000005.json", "not json");
    move_item_to_failed(outbox, outbox + "/u/0000000000000003.json");
    discard_item(outbox + "/u/0000000000000004.json");
    discard_item(outbox + "/u/0000000000000005.json");
    EXPECT_EQ(tree(outbox),
              (std::map<std::string, std::string>{
                  {"failed/u/0000000000000003.json", upload_item("0000000000000003.csv.gz")},
                  {"failed/u/0000000000000003.csv.gz", "gz"}}));
}

TEST_F(OutboxFixture, ForgetsOnlyIdleAccountsAndNotWhileAJobIsOnItsWay) {
    TempDir cloud;
    shared.cloud_folder = cloud.path();
    shared.state.credentials = {{"A", "ra"}, {"B", "rb"}, {"C", "rc"}};
    shared.state.id_tokens["B"] = IdToken{"idb", SteadyClock::now()};
    shared.state.current = "A";
    fs::create_directories(outbox + "/A");
    fs::create_directories(outbox + "/B");
    put("C/.0000000000000001.json.1.saving");
    std::atomic<std::uint32_t> queued{1};
    forget_idle_accounts(outbox, shared, queued);
    EXPECT_EQ(shared.state.credentials.size(), 3u);
    EXPECT_FALSE(fs::exists(cloud / "credentials.json"));
    queued = 0;
    forget_idle_accounts(outbox, shared, queued);
    EXPECT_EQ(shared.state.credentials, (Credentials{{"A", "ra"}, {"C", "rc"}}));
    EXPECT_FALSE(shared.state.id_tokens.count("B"));
    EXPECT_FALSE(fs::exists(outbox + "/B"));
    EXPECT_TRUE(fs::exists(outbox + "/A"));
    EXPECT_EQ(load_credentials(cloud.path()), (Credentials{{"A", "ra"}, {"C", "rc"}}));
}

TEST_F(OutboxFixture, RestoreBringsRefusedBackNumbersOnAndDropsHalfKeptFiles) {
    put("failed/u/0000000000000007.json", upload_item("0000000000000007.csv.gz"));
    put("failed/u/0000000000000007.csv.gz", "gz7");
    put("u/0000000000000009.json");
    put("u/0000000000000011.csv.gz", "orphan");
    put("u/.0000000000000012.json.3.saving", "half");
    put("v/12.tmp");
    EXPECT_EQ(restore_outbox(outbox), 13u);
    auto files = tree(outbox);
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"u/0000000000000007.json", upload_item("0000000000000007.csv.gz")},
                         {"u/0000000000000007.csv.gz", "gz7"},
                         {"u/0000000000000009.json", "{}"},
                         {"v/12.tmp", "{}"}}));
    EXPECT_FALSE(fs::exists(outbox + "/failed/u"));
    EXPECT_TRUE(fs::exists(outbox + "/failed"));
    TempDir empty;
    EXPECT_EQ(restore_outbox(empty / "outbox"), 1u);
}

}  // namespace
}  // namespace korvi
