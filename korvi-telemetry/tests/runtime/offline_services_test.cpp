#include "korvi/runtime/offline_services.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/support/runtime_run.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        if (auto it = values.find(name); it != values.end()) return it->second;
        return std::nullopt;
    };
}

TEST(OfflineFolders, EmulatorModeIsAnythingButEmptyOrZero) {
    const struct {
        std::optional<std::string> value;
        bool emulators;
    } cases[] = {{std::nullopt, false}, {"", false},  {"0", false},
                 {"1", true},           {"00", true}, {"false", true}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> env{{"XDG_DATA_HOME", "/data"}};
        if (c.value) env["KORVI_FIREBASE_EMULATORS"] = *c.value;
        EXPECT_EQ(cloud_emulators_selected(env_of(env)), c.emulators)
            << c.value.value_or("(unset)");
        EXPECT_EQ(offline_cloud_folder(env_of(env)),
                  fs::path("/data/KORVI Vovuduviv") / (c.emulators ? "cloud-emulators" : "cloud"));
    }
}

TEST(OfflineFolders, CalibrationCacheLivesInTheLocalDataFolder) {
    EXPECT_EQ(offline_calibration_cache_path(env_of({{"XDG_CACHE_HOME", "/cache"}})),
              fs::path("/cache/Ulmora/KorviTelemetry/Cache/calibration_cache.csv"));
}

TEST(AccountFile, WritesPrettyJsonWithAbsentFieldsAsNull) {
    EXPECT_EQ(account_file_text(Account{"u1", "a@b.c", "", ""}),
              "{\n  \"uid\": \"u1\",\n  \"email\": \"a@b.c\",\n  \"name\": null,\n  \"photo_url\": "
              "null\n}");
}

TEST(AccountFile, ReadsWhatItWritesAndRefusesBrokenFiles) {
    const Account full{"u1", "a@b.c", "Ann", "https://p/1"};
    EXPECT_EQ(account_from_file_text(account_file_text(full)), full);
    EXPECT_EQ(account_from_file_text(R"( {"uid": "u2"} )"), (Account{"u2", "", "", ""}));
    EXPECT_EQ(account_from_file_text(R"({"uid": "u3", "extra": [1, {"x": 2}]})"),
              (Account{"u3", "", "", ""}));
    for (const char* broken : {R"({})", R"({"uid": 5})", R"({"uid": "a", "uid": "b"})",
                               R"({"uid": "a"} x)", R"({"uid": "a", "email": 3})", "[]", "", "{"}) {
        EXPECT_EQ(account_from_file_text(broken), std::nullopt) << broken;
    }
}

class OfflineCloudFiles : public ::testing::Test {
  protected:
    test::TempDir dir;
    EnvLookup env = env_of({{"XDG_DATA_HOME", (dir.path() / "data").string()},
                            {"XDG_CACHE_HOME", (dir.path() / "cache").string()}});
    std::shared_ptr<CloudService> cloud = make_offline_cloud({env});
};

TEST_F(OfflineCloudFiles, TheAccountFileIsForItsOwnerAlone) {
    cloud->save_account(Account{"u1", "a@b.c", "", ""});
    const fs::path file = offline_cloud_folder(env) / "account.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(cloud->load_account(), (Account{"u1", "a@b.c", "", ""}));
    cloud->save_account(std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(cloud->load_account(), std::nullopt);
    cloud->save_account(std::nullopt);  // nothing to remove: nothing happens
}

TEST_F(OfflineCloudFiles, TheCalibrationCacheRoundTrips) {
    EXPECT_TRUE(cloud->load_calibration_cache().models.empty())
        << "a missing file is an empty cache";
    const CalibrationCache models{{"T1", CalibrationModel::standard(1, 2, 3)},
                                  {"T2", CalibrationModel::high_range(0.5, 4)}};
    const std::string text = calibration_cache_write(models);
    cloud->save_calibration_cache(text);
    std::ifstream in(offline_calibration_cache_path(env));
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, text);
    const auto cache = cloud->load_calibration_cache().models;
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains("T1"));
}

TEST_F(OfflineCloudFiles, AnUnwritableCacheIsReportedOnStandardError) {
    fs::create_directories(dir.path() / "cache");
    std::ofstream(dir.path() / "cache" / "Ulmora") << "a file where a folder should be";
    testing::internal::CaptureStderr();
    cloud->save_calibration_cache("tag_id,json_data\n");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                ::testing::StartsWith("Could not write the calibration cache: "));
}

TEST_F(OfflineCloudFiles, NetworkRequestsFailWithAShortReason) {
    EXPECT_FALSE(cloud->use_account("u1")) << "no credentials are held";
    EXPECT_EQ(cloud->latest_version().error(), kOfflineReason);
    EXPECT_EQ(cloud->list_recordings("u1").error(), kOfflineReason);
    const auto calibration = cloud->fetch_calibration("T1");
    ASSERT_TRUE(std::holds_alternative<CalibrationFailure>(calibration));
    EXPECT_TRUE(std::get<CalibrationFailure>(calibration).transient);
    std::atomic<bool> cancelled{false};
    EXPECT_EQ(cloud->sign_in(cancelled).error(), kOfflineSignInReason);
    EXPECT_TRUE(make_offline_usage()->disabled());
}

}  // namespace
}  // namespace korvi
