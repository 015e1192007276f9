#include "korvi/analytics/usage_policy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace korvi {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(UsagePolicy, EndpointFromTheEnvironment) {
    const struct {
        std::map<std::string, std::string> env;
        std::optional<std::string> url;
        bool overridden;
    } cases[] = {
        {{}, kBuiltinUsageEndpoint, false},
        {{{"KORVI_ANALYTICS_DISABLED", "1"}}, std::nullopt, false},
        {{{"KORVI_ANALYTICS_DISABLED", " 1"}}, kBuiltinUsageEndpoint, false},
        {{{"KORVI_ANALYTICS_DISABLED", "true"}}, kBuiltinUsageEndpoint, false},
        {{{"KORVI_ANALYTICS_DISABLED", "1"}, {"KORVI_ANALYTICS_URL", "http://x/"}},
         std::nullopt,
         false},
        {{{"KORVI_ANALYTICS_URL", "   "}}, std::nullopt, false},
        {{{"KORVI_ANALYTICS_URL", " \thttp://127.0.0.1:1/api/v1/events \n"}},
         "http://127.0.0.1:1/api/v1/events",
         true},
        {{{"KORVI_ANALYTICS_URL", "http://\xff"}}, kBuiltinUsageEndpoint, false},
    };
    for (const auto& c : cases) {
        const auto got = usage_endpoint(env_of(c.env));
        ASSERT_EQ(got.has_value(), c.url.has_value());
        EXPECT_EQ(usage_disabled(env_of(c.env)), !c.url.has_value());
        if (!got) continue;
        EXPECT_EQ(got->url, *c.url);
        EXPECT_EQ(got->overridden, c.overridden);
    }
    EXPECT_EQ(usage_folder("/r", true), std::filesystem::path("/r/KORVI Vovuduviv/usage-test"));
    EXPECT_EQ(usage_folder("/r", false), std::filesystem::path("/r/KORVI Vovuduviv/usage"));
}

TEST(UsagePolicy, SettingsFileForms) {
    const UsageSettings off_a{false, "a"};
    const struct {
        const char* text;
        std::optional<UsageSettings> parsed;
    } cases[] = {
        {R"({"enabled": false, "install_id": "a"})", off_a},
        {R"( {"install_id": "a", "other": {"enabled": 1}, "enabled": false} )", off_a},
        {R"([false, "a"])", off_a},
        {R"({"enabled": false})", std::nullopt},
        {R"({"enabled": null, "install_id": "a"})", std::nullopt},
        {R"({"enabled": 0, "install_id": "a"})", std::nullopt},
        {R"({"enabled": true, "install_id": 7})", std::nullopt},
        {R"({"enabled": true, "enabled": false, "install_id": "a"})", std::nullopt},
        {R"({"enabled": false, "install_id": "a"} x)", std::nullopt},
        {R"([false, "a", 1])", std::nullopt},
        {"", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_usage_settings(c.text);
        EXPECT_EQ(got.ok(), c.parsed.has_value()) << c.text;
        if (got && c.parsed) {
            EXPECT_EQ(*got, *c.parsed) << c.text;
        }
    }
    EXPECT_EQ(usage_settings_text({true, "0a1b"}),
              "{\n  \"enabled\": true,\n  \"install_id\": \"0a1b\"\n}");
}

TEST(UsagePolicy, RegistryQueryText) {
    const std::string output =
        "\r\nHKEY_CURRENT_USER\\Software\\Ulmora\\KorviTelemetry\\analytics\r\n"
        "    enabled    REG_SZ    TRUE\r\n"
        "    install_id    REG_SZ    {0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3} trailing\r\n"
        "    odd    REG    x\r\n";
    EXPECT_EQ(reg_output_value(output, "enabled"), "TRUE");
    EXPECT_EQ(reg_output_value(output, "install_id"), "{0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3}");
    EXPECT_EQ(reg_output_value(output, "Enabled"), std::nullopt);
    EXPECT_EQ(reg_output_value(output, "odd"), std::nullopt);
    EXPECT_EQ(reg_output_value("enabled REG_SZ", "enabled"), std::nullopt);

    const struct {
        const char* data;
        RegistryFlag flag;
    } flags[] = {{"TRUE", RegistryFlag::on}, {"Yes", RegistryFlag::on},
                 {"1", RegistryFlag::on},    {"0", RegistryFlag::off},
                 {"no", RegistryFlag::off},  {"False", RegistryFlag::off},
                 {"2", RegistryFlag::unset}};
    for (const auto& f : flags)
        EXPECT_EQ(parse_registry_usage_output(std::string("  enabled  REG_DWORD  ") + f.data + "\n")
                      .enabled,
                  f.flag)
            << f.data;
    EXPECT_EQ(parse_registry_usage_output(""), RegistryUsageSetting{});
    EXPECT_EQ(read_registry_usage_setting(), RegistryUsageSetting{});
}

TEST(UsagePolicy, UuidForms) {
    const std::string lower = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
    for (const char* text :
         {"0a1b2c3d4e5f4a6b9c7d8e9fa0b1c2d3", "0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3",
          "{0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3}",
          "URN:uuid:0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"}) {
        const auto u = parse_uuid(text);
        ASSERT_TRUE(u) << text;
        EXPECT_EQ(uuid_text(*u), lower);
    }
    for (const char* text :
         {"", "0a1b2c3d-4e5f-4a6b-9c7d8e9fa0b1c2d3x", "{0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3",
          "0a1b2c3d4e5f4a6b9c7d8e9fa0b1c2dg", "urn:uid:0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"})
        EXPECT_FALSE(parse_uuid(text)) << text;
    const std::string fresh = new_uuid_v4();
    ASSERT_EQ(fresh.size(), 36u);
    EXPECT_EQ(fresh[14], '4');
    EXPECT_NE(std::string("89ab").find(fresh[19]), std::string::npos);
    EXPECT_TRUE(parse_uuid(fresh));
    EXPECT_NE(fresh, new_uuid_v4());
}

TEST(UsagePolicy, SettingsDecidedAtStart) {
    int registry_reads = 0;
    auto registry = [&](RegistryUsageSetting r) {
        return [&registry_reads, r] {
            ++registry_reads;
            return r;
        };
    };
    const std::optional<Result<std::string>> missing;

    // An overridden endpoint with no file starts sharing on, without the registry.
    auto d = decide_usage_settings(missing, true, registry({RegistryFlag::off, std::nullopt}));
    EXPECT_TRUE(d.settings.enabled);
    EXPECT_TRUE(d.write);
    EXPECT_EQ(registry_reads, 0);

    // Otherwise the older registry value decides, and its identifier is kept lower-case.
    d = decide_usage_settings(
        missing, false, registry({RegistryFlag::off, " {0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3} "}));
    EXPECT_EQ(d.settings, (UsageSettings{false, "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"}));
    EXPECT_TRUE(d.write);
    d = decide_usage_settings(missing, false, registry({RegistryFlag::unset, "not a uuid"}));
    EXPECT_TRUE(d.settings.enabled);
    EXPECT_TRUE(parse_uuid(d.settings.install_id));
    EXPECT_FALSE(d.note);

    // A good file is taken as stored and not rewritten.
    d = decide_usage_settings(
        Result<std::string>(std::string(R"({"enabled":true,"install_id":"x"})")), false,
        registry({}));
    EXPECT_EQ(d.settings, (UsageSettings{true, "x"}));
    EXPECT_FALSE(d.write);

    // A file that is there but cannot be used keeps sharing off and says why.
    registry_reads = 0;
    d = decide_usage_settings(Result<std::string>(std::string(R"({"enabled": false})")), false,
                              registry({RegistryFlag::on, std::nullopt}));
    EXPECT_FALSE(d.settings.enabled);
    EXPECT_TRUE(d.write);
    ASSERT_TRUE(d.note);
    EXPECT_EQ(*d.note,
              "The usage-sharing setting could not be read (it has no install_id); sharing stays "
              "off until it is "
              "chosen again.");
    d = decide_usage_settings(Result<std::string>(error("Permission denied")), true, registry({}));
    EXPECT_FALSE(d.settings.enabled);
    ASSERT_TRUE(d.note);
    EXPECT_NE(d.note->find("(Permission denied)"), std::string::npos);
    d = decide_usage_settings(
        Result<std::string>(std::string(
            R"({"enabled": null, "install_id": "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"})")),
        false, registry({}));
    EXPECT_EQ(d.settings, (UsageSettings{false, "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"}));
    // A broken file that still plainly says "on" keeps its choice.
    d = decide_usage_settings(
        Result<std::string>(std::string(R"({"enabled": true, "install_id": 5})")), false,
        registry({RegistryFlag::off, std::nullopt}));
    EXPECT_TRUE(d.settings.enabled);
    EXPECT_TRUE(d.write);
    EXPECT_FALSE(d.note);
}

}  // namespace
}  // namespace korvi
