#include "korvi/cloud/account.hpp"
#include "korvi/cloud/credentials.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvi {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

int mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(StoredAccount, SavedPrettyAndPrivateReadBackAfterRestart) {
    TempDir dir;
    const std::string folder = dir / "KORVI Vovuduviv/cloud";
    save_account(folder, Account{"u1", "a@b.c", "Ann \"Q\" \xC3\x85", ""});
    EXPECT_EQ(
        read_file(folder + "/account.json"),
        "{\n  \"uid\": \"u1\",\n  \"email\": \"a@b.c\",\n  \"name\": \"Ann \\\"Q\\\" \xC3\x85\",\n"
        "  \"photo_url\": null\n}");
    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(folder + "/account.json"), 0600);
    EXPECT_EQ(load_account(folder), (Account{"u1", "a@b.c", "Ann \"Q\" \xC3\x85", ""}));
    save_account(folder, std::nullopt);
    EXPECT_EQ(load_account(folder), std::nullopt);
    save_account(folder, std::nullopt);  // nothing there: quiet
    EXPECT_EQ(load_account(std::nullopt), std::nullopt);
}

TEST(StoredAccount, ReadingRules) {
    EXPECT_EQ(parse_account(R"( {"uid":"u"} )"), (Account{"u", "", "", ""}));
    EXPECT_EQ(parse_account(R"({"photo_url":null,"x":[1],"uid":"u","email":"e"})"),
              (Account{"u", "e", "", ""}));
    for (const char* bad : {R"({})", R"({"uid":5})", R"({"uid":"a","uid":"b"})", R"({"uid":"a"} x)",
                            R"({"uid":"a","name":3})", R"(["uid"])", ""})
        EXPECT_EQ(parse_account(bad), std::nullopt) << bad;
}

TEST(StoredCredentials, FileFormsAndRules) {
    EXPECT_EQ(credentials_json({}), "{}");
    EXPECT_EQ(credentials_json({{"b", "t2"}, {"a", "t1"}}),
              "{\n  \"a\": \"t1\",\n  \"b\": \"t2\"\n}");
    EXPECT_EQ(parse_credentials(R"({"a":"1","a":"2"})"), (Credentials{{"a", "2"}}));
    EXPECT_EQ(parse_credentials(R"({"a":"1","b":2})"), std::nullopt);

    TempDir dir;
    const std::string folder = dir / "cloud";
    save_credentials(folder, {{"u2", "r2"}, {"u1", "r1"}});
    EXPECT_EQ(mode_of(folder + "/credentials.json"), 0600);
    EXPECT_EQ(load_credentials(folder), (Credentials{{"u1", "r1"}, {"u2", "r2"}}));
    write_file(folder + "/credentials.json", R"({"a":1})");
    EXPECT_TRUE(load_credentials(folder).empty());
    EXPECT_TRUE(load_credentials(dir / "missing").empty());
}

}  // namespace
}  // namespace korvi
