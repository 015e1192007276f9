#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "korvi/platform/file_system.hpp"
#include "korvi/platform/memory_file_system.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The counter value a save drew, read from the fake's log ("create /d/.data.csv.7.saving").
std::uint64_t drawn_number(const MemoryFileSystem& fs, std::size_t create_index = 0) {
    std::size_t seen = 0;
    for (const auto& line : fs.log()) {
        if (line.rfind("create ", 0) != 0) continue;
        if (seen++ != create_index) continue;
        auto end = line.rfind(".saving");
        auto start = line.rfind('.', end - 1) + 1;
        return std::stoull(line.substr(start, end - start));
    }
    ADD_FAILURE() << "no create step";
    return 0;
}

TEST(SaveAtomically, WritesFlushesRenamesThenFlushesTheFolder) {
    MemoryFileSystem fs;
    fs.put("/d/data.csv", "old");
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "new content"));
    auto n = drawn_number(fs);
    auto temp = "/d/.data.csv." + std::to_string(n) + ".saving";
    EXPECT_THAT(fs.log(),
                ElementsAre("create " + temp, "append " + temp, "sync " + temp, "close " + temp,
                            "rename " + temp + " /d/data.csv", "sync_folder /d"));
    EXPECT_EQ(fs.visible(), (std::map<std::string, std::string>{{"/d/data.csv", "new content"}}));
    EXPECT_EQ(fs.after_power_loss(), fs.visible());
}

TEST(SaveAtomically, SuccessiveSavesDrawSuccessiveNumbers) {
    MemoryFileSystem fs;
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "a"));
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "b"));
    EXPECT_EQ(drawn_number(fs, 1), drawn_number(fs, 0) + 1);
    EXPECT_EQ(fs.visible(), (std::map<std::string, std::string>{{"/d/data.csv", "b"}}));
}

TEST(SaveAtomically, TakenTemporaryNamesAreSkippedNotShared) {
    // Another running copy of the program (or a crash) holds the next two names.
    MemoryFileSystem fs;
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "a"));
    auto n = drawn_number(fs);
    fs.put(saving_path("/d/data.csv", n + 1), "theirs 1");
    fs.put(saving_path("/d/data.csv", n + 2), "theirs 2");
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "mine"));
    EXPECT_EQ(drawn_number(fs, 1), n + 3);
    auto files = fs.visible();
    EXPECT_EQ(files["/d/data.csv"], "mine");
    EXPECT_EQ(files[saving_path("/d/data.csv", n + 1)], "theirs 1");
    EXPECT_EQ(files[saving_path("/d/data.csv", n + 2)], "theirs 2");
}

TEST(SaveAtomically, APileOfLeftoverTemporaryFilesDoesNotBlockTheSave) {
    MemoryFileSystem fs;
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "a"));
    const auto n = drawn_number(fs);
    for (std::uint64_t k = 1; k <= 2000; ++k)
        fs.put(saving_path("/d/data.csv", n + k), "left over");
    ASSERT_TRUE(save_atomically(fs, "/d/data.csv", "b"));
    EXPECT_EQ(fs.visible().at("/d/data.csv"), "b");
    EXPECT_EQ(fs.visible().size(), 2001u);  // the leftovers are not touched
}

// A power loss at any step of the save leaves the old file or the whole new one, never a torn,
// empty or missing target.
TEST(SaveAtomically, PowerLossAtAnyStepLeavesOldOrNewFile) {
    MemoryFileSystem probe;
    probe.put("/d/data.csv", "old");
    ASSERT_TRUE(save_atomically(probe, "/d/data.csv", "new content"));
    const std::size_t steps = probe.steps();
    ASSERT_EQ(steps, 6u);

    for (std::size_t crash = 1; crash <= steps + 1; ++crash) {
        SCOPED_TRACE("power lost at step " + std::to_string(crash));
        MemoryFileSystem fs;
        fs.put("/d/data.csv", "old");
        fs.inject({.step = crash, .power_loss = true, .reason = "power lost"});
        auto saved = save_atomically(fs, "/d/data.csv", "new content");
        EXPECT_EQ(saved.ok(), crash > steps);
        auto disk = fs.after_power_loss();
        ASSERT_TRUE(disk.count("/d/data.csv"));
        EXPECT_THAT(disk["/d/data.csv"], ::testing::AnyOf("old", "new content"));
        if (saved.ok()) {
            EXPECT_EQ(disk["/d/data.csv"], "new content");
        }
    }
}

TEST(SaveAtomically, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
    // create, append, sync, close, rename: each failing alone.
    for (std::size_t fail = 1; fail <= 5; ++fail) {
        SCOPED_TRACE("failing step " + std::to_string(fail));
        MemoryFileSystem fs;
        fs.put("/d/data.csv", "old");
        fs.inject({.step = fail, .power_loss = false, .reason = "Input/output error"});
        auto saved = save_atomically(fs, "/d/data.csv", "new");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "Input/output error");
        EXPECT_EQ(fs.visible(), (std::map<std::string, std::string>{{"/d/data.csv", "old"}}));
    }
}

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvi-platform-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> names() const {
        auto listed = system_file_system().list(dir_);
        return listed ? *listed : std::vector<std::string>{};
    }
    std::string dir_;
};

TEST_F(TempFolder, RealSaveReplacesTheFileAndLeavesNothingElse) {
    ASSERT_TRUE(save_atomically(path("data.csv"), "first"));
    ASSERT_TRUE(save_atomically(path("data.csv"), "second"));
    EXPECT_THAT(names(), ElementsAre("data.csv"));
    auto read = system_file_system().read_file(path("data.csv"), 100);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "second");
}

TEST_F(TempFolder, RealSaveOfEmptyBytesTruncates) {
    ASSERT_TRUE(save_atomically(path("data.csv"), "something"));
    ASSERT_TRUE(save_atomically(path("data.csv"), ""));
    EXPECT_EQ(std::filesystem::file_size(path("data.csv")), 0u);
}

TEST_F(TempFolder, RealSaveIntoAMissingFolderFailsWithTheSystemText) {
    auto saved = save_atomically(path("missing/data.csv"), "x");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "No such file or directory");
    EXPECT_TRUE(names().empty());
}

TEST_F(TempFolder, RealSaveWhoseRenameFailsKeepsTheTarget) {
    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(path("data.csv"));
    std::ofstream(path("data.csv/inside")) << "kept";
    auto saved = save_atomically(path("data.csv"), "x");
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(names(), ElementsAre("data.csv"));
    EXPECT_TRUE(std::filesystem::exists(path("data.csv/inside")));
}

TEST_F(TempFolder, ReadIsBoundedBySize) {
    std::ofstream(path("big")) << std::string(2000, 'x');
    auto& fs = system_file_system();
    EXPECT_TRUE(fs.read_file(path("big"), 2000));
    auto refused = fs.read_file(path("big"), 1999);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the file is larger than 1999 bytes, the most this app reads");
    EXPECT_EQ(too_large_reason(std::size_t{2} << 30),
              "the file is larger than 2048 MiB, the most this app reads");
    auto missing = fs.read_file(path("nothing"), 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto folder = fs.read_file(dir_, 10);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST_F(TempFolder, ExclusiveCreateReportsATakenName) {
    auto& fs = system_file_system();
    auto first = fs.create_exclusive(path("x"));
    ASSERT_TRUE(first && *first);
    auto second = fs.create_exclusive(path("x"));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

TEST_F(TempFolder, OwnerOnlyFilesAreNotReadableByOthers) {
    ASSERT_TRUE(save_atomically(path("credentials.json"), "old"));
    std::filesystem::permissions(path("credentials.json"), std::filesystem::perms::all);
    ASSERT_TRUE(save_atomically(path("credentials.json"), "{}", FileAccess::owner_only));
    auto perms = [&](const char* name) {
        return std::filesystem::status(path(name)).permissions() & std::filesystem::perms::all;
    };
    // Also when an older copy was readable by others: the permissions are the new file's own.
    EXPECT_EQ(perms("credentials.json"),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    MemoryFileSystem fs;
    ASSERT_TRUE(save_atomically(fs, "/d/credentials.json", "{}", FileAccess::owner_only));
    EXPECT_EQ(fs.access_of("/d/credentials.json"), FileAccess::owner_only);
}

TEST_F(TempFolder, ASaveOverASymbolicLinkReplacesTheFileItLeadsTo) {
    std::filesystem::create_directory(path("real"));
    std::ofstream(path("real/data.csv")) << "old";
    std::filesystem::create_symlink("real/data.csv", path("link.csv"));
    std::filesystem::create_symlink(path("link.csv"), path("chain.csv"));
    ASSERT_TRUE(save_atomically(path("chain.csv"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.csv")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("chain.csv")));
    EXPECT_EQ(*system_file_system().read_file(path("real/data.csv"), 100), "new");
    EXPECT_THAT(names(), ElementsAre("chain.csv", "link.csv", "real"));
    // A link that leads nowhere yet gets its file made where it points.
    std::filesystem::create_symlink("real/later.csv", path("dangling.csv"));
    ASSERT_TRUE(save_atomically(path("dangling.csv"), "made"));
    EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.csv")));
    EXPECT_EQ(*system_file_system().read_file(path("real/later.csv"), 100), "made");
}

TEST_F(TempFolder, ASaveKeepsTheReplacedFilesPermissions) {
    using std::filesystem::perms;
    ASSERT_TRUE(save_atomically(path("data.csv"), "old"));
    std::filesystem::permissions(path("data.csv"), perms::owner_read | perms::owner_write);
    ASSERT_TRUE(save_atomically(path("data.csv"), "new"));
    EXPECT_EQ(std::filesystem::status(path("data.csv")).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    std::filesystem::permissions(path("data.csv"), perms::owner_all | perms::group_read);
    ASSERT_TRUE(save_atomically(path("data.csv"), "newer"));
    EXPECT_EQ(std::filesystem::status(path("data.csv")).permissions() & perms::all,
              perms::owner_all | perms::group_read);
}

TEST_F(TempFolder, ReadingAnythingButARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    auto fifo = system_file_system().read_file(path("pipe"), 100);  // no writer: would block
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error(), "it isn’t a regular file");
    auto device = system_file_system().read_file("/dev/null", 100);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "it isn’t a regular file");
}

TEST(SaveAtomically, ContentThatFailsWhileMadeKeepsTheOldFile) {
    MemoryFileSystem fs;
    fs.put("/d/data.csv", "old");
    auto saved = save_atomically_streamed(fs, "/d/data.csv", [](const ContentSink& sink) -> Status {
        if (auto s = sink("half of it"); !s) return s;
        return error("ran out of rows");
    });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "ran out of rows");
    EXPECT_EQ(fs.visible(), (std::map<std::string, std::string>{{"/d/data.csv", "old"}}));
    ASSERT_TRUE(save_atomically_streamed(fs, "/d/data.csv", [](const ContentSink& sink) -> Status {
        if (auto s = sink("new "); !s) return s;
        return sink("content");
    }));
    EXPECT_EQ(fs.visible().at("/d/data.csv"), "new content");
}

TEST(SavingPath, SitsBesideTheTargetWithItsName) {
    EXPECT_EQ(saving_path("/home/u/data.csv", 0), "/home/u/.data.csv.0.saving");
    EXPECT_EQ(saving_path("data.csv", 12), ".data.csv.12.saving");
    EXPECT_EQ(saving_path("/d/caf\xC3\xA9\xFF.csv", 1), "/d/.caf\xC3\xA9\xEF\xBF\xBD.csv.1.saving");
}

}  // namespace
}  // namespace korvi
