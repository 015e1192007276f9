#include "korvi/cloud/config.hpp"

#include <map>

#include <gtest/gtest.h>

namespace korvi {
namespace {

constexpr std::string_view kConfig = R"({
  "_comment": {"any": "value"},
  "apiKey": "AIzaTEST",
  "projectId": "proj",
  "databaseURL": "https://proj-db.example.com//",
  "databaseNamespace": "proj-default-rtdb",
  "storageBucket": "proj.bucket",
  "googleClientId": "123-abc.apps.example",
  "googleClientSecret": "shh"
})";

EnvLookup env_with(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

Config load(std::map<std::string, std::string> vars = {},
            std::optional<std::string_view> settings = {}) {
    auto c = Config::from_texts(kConfig, settings, env_with(std::move(vars)));
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return c.value_or(Config{});
}

TEST(CloudConfig, EmulatorSwitchDecidesModeAndFolder) {
    struct Case {
        std::optional<std::string> value;
        bool emulators;
    };
    for (const auto& c : {Case{std::nullopt, false}, Case{"", false}, Case{"0", false},
                          Case{"1", true}, Case{"00", true}, Case{"false", true}}) {
        std::map<std::string, std::string> vars{{"XDG_DATA_HOME", "/data"}};
        if (c.value) vars[kEmulatorsVariable] = *c.value;
        Config config = load(vars);
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(config.emulators, c.emulators);
        EXPECT_EQ(cloud_folder(env_with(vars)), c.emulators
                                                    ? "/data/KORVI Vovuduviv/cloud-emulators"
                                                    : "/data/KORVI Vovuduviv/cloud");
        if (c.emulators) {
            EXPECT_EQ(config.database_namespace, "demo-korvi-telemetry-default-rtdb");
            EXPECT_EQ(config.database_base, "http://127.0.0.1:9001");
            EXPECT_EQ(config.storage_base, "http://127.0.0.1:9201");
            EXPECT_EQ(config.identity_base, "http://127.0.0.1:9101/identitytoolkit.googleapis.com");
            EXPECT_EQ(config.token_base, "http://127.0.0.1:9101/securetoken.googleapis.com");
            EXPECT_EQ(config.firestore_base,
                      "http://127.0.0.1:8085/v1/projects/demo-korvi-telemetry/databases/korvira/"
                      "documents");
            EXPECT_EQ(config.project_id, "proj");
        } else {
            EXPECT_EQ(config.database_namespace, "proj-default-rtdb");
            EXPECT_EQ(config.database_base, "https://proj-db.example.com");
            EXPECT_EQ(config.identity_base, "https://identitytoolkit.googleapis.com");
            EXPECT_EQ(
                config.firestore_base,
                "https://firestore.googleapis.com/v1/projects/proj/databases/korvira/documents");
        }
        EXPECT_EQ(config.api_key, "AIzaTEST");
        EXPECT_EQ(config.google_client_secret, "shh");
    }
}

TEST(CloudConfig, DatabaseAddresses) {
    Config normal = load();
    EXPECT_EQ(rtdb_url(normal, "recordings/u1/r1", "t o+k"),
              "https://proj-db.example.com/recordings/u1/r1.json?auth=t+o%2Bk");
    Config emu = load({{kEmulatorsVariable, "1"}});
    EXPECT_EQ(rtdb_url(emu, "recordings/u1/r1", "tok"),
              "http://127.0.0.1:9001/recordings/u1/"
              "r1.json?auth=tok&ns=demo-korvi-telemetry-default-rtdb");
    // The parser escapes what a path cannot hold and resolves dot segments.
    EXPECT_EQ(rtdb_url(normal, "a b/./c/../d", "t"),
              "https://proj-db.example.com/a%20b/d.json?auth=t");
}

TEST(CloudConfig, StorageAndFirestoreAddresses) {
    Config c = load();
    EXPECT_EQ(storage_upload_url(c, "users/u1/recordings/r1/data.csv.gz"),
              "https://firebasestorage.googleapis.com/v0/b/proj.bucket/o"
              "?name=users%2Fu1%2Frecordings%2Fr1%2Fdata.csv.gz&uploadType=media");
    EXPECT_EQ(
        storage_object_url(c, "users/u1/r #1?%"),
        "https://firebasestorage.googleapis.com/v0/b/proj.bucket/o/users%2Fu1%2Fr%20%231%3F%25");
    auto f = firestore_url(c, "users/u1/recordingPreviews/r1");
    EXPECT_EQ(
        f.commit_url,
        "https://firestore.googleapis.com/v1/projects/proj/databases/korvira/documents:commit");
    EXPECT_EQ(f.document_name,
              "projects/proj/databases/korvira/documents/users/u1/recordingPreviews/r1");
    auto e = firestore_url(load({{kEmulatorsVariable, "yes"}}), "x/y");
    EXPECT_EQ(e.document_name, "projects/demo-korvi-telemetry/databases/korvira/documents/x/y");
}

TEST(CloudConfig, FormEncoding) {
    EXPECT_EQ(form_urlencode("a b~c/d=\xC3\xA9"), "a+b%7Ec%2Fd%3D%C3%A9");
    EXPECT_EQ(form_urlencode("*-._AZaz09"), "*-._AZaz09");
}

TEST(CloudConfig, ConfigurationTextRules) {
    auto env = env_with({});
    EXPECT_TRUE(
        Config::from_texts(
            R"( {"apiKey":"","projectId":"","databaseURL":"https://d","databaseNamespace":"",
        "storageBucket":"","googleClientId":"","googleClientSecret":"","extra":[1]} )",
            {}, env)
            .ok());
    const char* bad[] = {
        R"({"apiKey":"","projectId":"","databaseURL":"https://d","databaseNamespace":"","googleClientId":"","googleClientSecret":""})",
        R"({"apiKey":"","apiKey":"","projectId":"","databaseURL":"https://d","databaseNamespace":"","storageBucket":"","googleClientId":"","googleClientSecret":""})",
        R"({"apiKey":1,"projectId":"","databaseURL":"https://d","databaseNamespace":"","storageBucket":"","googleClientId":"","googleClientSecret":""})",
        R"({"apiKey":"","projectId":"","databaseURL":"https://d","databaseNamespace":"","storageBucket":"","googleClientId":"","googleClientSecret":""} x)",
    };
    for (const char* text : bad) EXPECT_FALSE(Config::from_texts(text, {}, env).ok()) << text;
}

TEST(CloudConfig, SettingsReplaceValuesAndAddresses) {
    Config c = load({}, R"({"_comment":"test","apiKey":"K2","databaseBase":"http://127.0.0.1:5/",
                           "identityBase":"http://127.0.0.1:6","googleTokenURL":"http://127.0.0.1:7/token"})");
    EXPECT_EQ(c.api_key, "K2");
    EXPECT_EQ(c.database_base, "http://127.0.0.1:5");
    EXPECT_EQ(c.identity_base, "http://127.0.0.1:6");
    EXPECT_EQ(c.google_token_url, "http://127.0.0.1:7/token");
    EXPECT_EQ(c.google_auth_url, "https://accounts.google.com/o/oauth2/v2/auth");

    struct Bad {
        const char* text;
        const char* reason;
    };
    for (const auto& b :
         {Bad{"{", "the cloud settings aren't valid JSON"},
          Bad{R"({"apikey":"x"})", "the cloud settings have an unknown key apikey"},
          Bad{R"({"apiKey":5})", "the cloud setting apiKey isn't a text"},
          Bad{R"({"apiKey":"a","apiKey":"b"})", "the cloud settings name apiKey twice"},
          Bad{R"({"tokenBase":"not a url"})", "the cloud address tokenBase isn't a URL"}}) {
        auto r = Config::from_texts(kConfig, std::string_view(b.text), env_with({}));
        ASSERT_FALSE(r.ok()) << b.text;
        EXPECT_EQ(r.error().substr(0, std::string_view(b.reason).size()), b.reason);
    }
    // A broken file says where, never what: the text around the fault may be a secret.
    auto leak = Config::from_texts(
        kConfig, std::string_view(R"({"googleClientSecret": "hush-hush)"), env_with({}));
    ASSERT_FALSE(leak.ok());
    EXPECT_EQ(leak.error().find("hush"), std::string::npos) << leak.error();
}

TEST(CloudConfig, BuiltInLoadsAndMissingSettingsFileIsReadable) {
    auto built_in = Config::load(env_with({}));
    ASSERT_TRUE(built_in.ok()) << built_in.error();
    EXPECT_TRUE(built_in->google_client_id.empty());
    auto missing = Config::load(env_with({{kCloudSettingsVariable, "/nonexistent/cloud.json"}}));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("/nonexistent/cloud.json can't be read"), std::string::npos);
}

}  // namespace
}  // namespace korvi
