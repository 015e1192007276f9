// Emulator-mode sign-in and token refresh against the real Authentication emulator, started
// on free local ports for this test and stopped after it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "http/support/local_server.hpp"
#include "korvi/cloud/sign_in.hpp"
#include "korvi/cloud/tokens.hpp"
#include "support/temp_dir.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int free_port() {
    auto url = testing::refused_url();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

class AuthEmulator {
  public:
    explicit AuthEmulator(const std::string& folder) : folder_(folder) {
        port_ = free_port();
        json config = {{"emulators",
                        {{"auth", {{"host", "127.0.0.1"}, {"port", port_}}},
                         {"hub", {{"host", "127.0.0.1"}, {"port", free_port()}}},
                         {"logging", {{"host", "127.0.0.1"}, {"port", free_port()}}},
                         {"ui", {{"enabled", false}}}}}};
        testing::write_file(folder + "/firebase.json", config.dump());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            int log = ::open("emulator.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::setenv("HOME", folder.c_str(), 1);
            const std::string bin = binary();
            ::execl(bin.c_str(), bin.c_str(), "emulators:start", "--only", "auth", "--project",
                    "demo-korvi-telemetry", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    ~AuthEmulator() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    static std::string binary() {
        return std::string(KORVI_SOURCE_DIR) +
               "/korvi-telemetry/tests/cloud/emulator/node_modules/.bin/firebase";
    }
    bool wait_ready() {
        http::HttpClient client;
        for (int i = 0; i < 600; ++i) {
            auto r = client.send(http::get(url()));
            if (r) return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return testing::read_file(folder_ + "/emulator.log"); }

  private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = 0;
};

TEST(AuthEmulatorPeer, EmulatorSignInWithTestClaimsAndTokenRefresh) {
    if (!fs::exists(AuthEmulator::binary())) {
        if (std::getenv("CI"))
            FAIL() << "the emulator is missing: scripts/install-deps installs it";
        GTEST_SKIP() << "the emulator is not installed here (scripts/install-deps installs it)";
    }
    testing::TempDir dir;
    AuthEmulator emulator(dir.path());
    ASSERT_TRUE(emulator.wait_ready()) << emulator.log();

    auto env = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == kEmulatorsVariable) return "1";
        if (std::string_view(name) == kEmulatorEmailVariable) return "ada@example.com";
        return std::nullopt;
    };
    json settings = {{"identityBase", emulator.url() + "/identitytoolkit.googleapis.com"},
                     {"tokenBase", emulator.url() + "/securetoken.googleapis.com"},
                     {"apiKey", "fake-api-key"}};
    auto config = Config::from_texts(
        R"({"apiKey":"","projectId":"demo-korvi-telemetry","databaseURL":"https://x",
        "databaseNamespace":"","storageBucket":"b","googleClientId":"","googleClientSecret":""})",
        settings.dump(), env);
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_TRUE(config->emulators);

    auto inbox = make_inbox();
    SyncOptions options;
    options.cloud_folder = dir / "cloud";
    options.worker.reset();
    auto sync = Sync::start(*config, http::HttpClient{}, inbox.first, std::nullopt, options);
    ASSERT_TRUE(sync.ok());
    std::atomic<bool> cancelled{false};
    SignInOptions sign_in_options;
    sign_in_options.env = env;
    auto account = sign_in(http::HttpClient{}, *config, *sync, cancelled, sign_in_options);
    ASSERT_TRUE(account.ok()) << account.error() << "\n" << emulator.log();
    EXPECT_FALSE(account->uid.empty());
    EXPECT_EQ(account->email, "ada@example.com");
    EXPECT_EQ(account->name, "Test User");
    EXPECT_EQ(load_credentials(dir / "cloud").count(account->uid), 1u);

    // An expired ID token is refreshed at the emulated secure-token service.
    auto& shared = sync->shared();
    {
        std::lock_guard lock(shared.mutex);
        shared.state.id_tokens[account->uid].expiry = SteadyClock::now();
    }
    auto refreshed = refresh_id_token(http::HttpClient{}, *config, shared, account->uid);
    ASSERT_TRUE(std::holds_alternative<std::string>(refreshed))
        << std::get<CloudFailure>(refreshed).text;
    EXPECT_FALSE(std::get<std::string>(refreshed).empty());
    {
        std::lock_guard lock(shared.mutex);
        EXPECT_GT(shared.state.id_tokens[account->uid].expiry,
                  SteadyClock::now() + std::chrono::seconds(3000));
    }

    // A refresh token the service does not know is a refused sign-in, worded for the user.
    {
        std::lock_guard lock(shared.mutex);
        shared.state.credentials["ghost"] = "not-a-refresh-token";
    }
    auto refused = fresh_id_token(http::HttpClient{}, *config, shared, "ghost");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("sign in again (", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace korvi
