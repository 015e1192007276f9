// The runtime with the real usage service: a simulated reader that comes up is reported to
// the usage endpoint while sharing is on, and the sharing choice made in the session persists.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/support/local_server.hpp"
#include "korvi/analytics/analytics.hpp"
#include "korvi/runtime/runtime.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuietApp final : public AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    void set_menu_checked(std::string_view, bool) override {}
    void set_menu_enabled(std::string_view, bool) override {}
    void exit(int) override {}
    void fatal(std::string message) override {
        std::lock_guard lock(mutex);
        fatal_message = std::move(message);
    }
    std::mutex mutex;
    std::optional<std::string> fatal_message;
};

class NoHold final : public SleepHold {};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

TEST(RuntimeUsage, ConnectedReaderIsReportedAndTheChoicePersists) {
    const fs::path dir = fs::temp_directory_path() / ("korvi-runtime-usage-" + new_uuid_v4());
    std::mutex mutex;
    std::vector<nlohmann::json> events;
    korvi::testing::LocalServer endpoint;
    endpoint.server().Post("/api/v1/events",
                           [&](const httplib::Request& req, httplib::Response& res) {
                               std::lock_guard lock(mutex);
                               events.push_back(nlohmann::json::parse(req.body, nullptr, false));
                               res.status = 202;
                           });
    endpoint.start();

    const std::map<std::string, std::string> vars = {
        {"KORVI_SIM", "4"},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"HOME", dir.string()},
        {"KORVI_ANALYTICS_URL", endpoint.url("/api/v1/events")}};
    const EnvLookup env = [vars](const char* name) -> std::optional<std::string> {
        if (auto it = vars.find(name); it != vars.end()) return it->second;
        return std::nullopt;
    };

    QuietApp app;
    auto [sender, receiver] = make_inbox();
    RuntimeOptions options;
    options.env = env;
    options.make_usage = [env] {
        AnalyticsOptions o;
        o.env = env;
        o.list_ports = [] {
            return Result<std::vector<SerialPortInfo>>(std::vector<SerialPortInfo>{});
        };
        return make_usage_service(http::HttpClient(), o);
    };
    options.sleep_hold = [] {
        return Result<std::unique_ptr<SleepHold>>(std::unique_ptr<SleepHold>(new NoHold));
    };
    options.utc_offset = [] { return 0; };
    options.links.list_ports = [] {
        return Result<std::vector<SerialPortInfo>>(std::vector<SerialPortInfo>{});
    };
    options.links.bus_address = "unix:path=/nonexistent/korvi-no-bus";
    auto stop = std::make_shared<std::atomic<bool>>(false);
    options.stop = stop;
    std::thread runtime([&app, sender = sender, receiver = std::move(receiver), options]() mutable {
        run_runtime(app, sender, std::move(receiver), std::move(options));
    });

    const bool reported = eventually([&] {
        std::lock_guard lock(mutex);
        for (const auto& e : events)
            if (e.is_object() && e["event"] == "device_connected") return true;
        return false;
    });
    ASSERT_TRUE(reported) << "no device_connected event reached the endpoint";
    {
        std::lock_guard lock(mutex);
        const auto& e = events.front();
        EXPECT_EQ(e["connection"]["transport"], "sim");
        EXPECT_EQ(e["device"]["device_id"], "SIM04-0001");
        EXPECT_EQ(e["app"]["dev"], true);
    }

    // The person switches sharing off from the menu: the choice is kept for the next start.
    ASSERT_TRUE(send_command(sender, cmd::ShareUsage{false}));
    const fs::path settings = dir / "data" / "KORVI Vovuduviv" / "usage-test" / "settings.json";
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        if (!fs::exists(settings, ec)) return false;
        std::ifstream in(settings);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto parsed = parse_usage_settings(text);
        return parsed && !parsed->enabled;
    }));

    stop->store(true);
    runtime.join();
    EXPECT_EQ(app.fatal_message, std::nullopt);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace korvi
