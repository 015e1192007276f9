#include "korvi/cloud/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "korvi/cloud/account.hpp"
#include "support/fake_cloud.hpp"
#include "support/temp_dir.hpp"

namespace korvi {
namespace {

using nlohmann::json;
using testing::FakeCloud;
using testing::Scripted;
using testing::TempDir;

// Speaks plain HTTP to the loopback listener: the stand-in for the user's browser.
std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

struct Browser {
    explicit Browser(std::string query, bool probe = true)
        : redirect_query(std::move(query)), probe_first(probe) {}
    std::string redirect_query;  // "{state}" stands for the run's state
    bool probe_first = true;     // a silent client, a favicon and a wrong state before
    std::vector<std::string> replies;
    std::map<std::string, std::string> auth_query;
    std::thread thread;
    FakeCloud* cloud = nullptr;

    ~Browser() {
        if (thread.joinable()) thread.join();
    }
    void open(const std::string& url) {
        auto q = url.find('?');
        auth_query = redirect_parameters("GET /" + url.substr(q) + " HTTP/1.1");
        cloud->expect_authorization(auth_query["code_challenge"], "code-1");
        std::string query = redirect_query;
        auto at = query.find("{state}");
        while (at != std::string::npos) {
            query.replace(at, 7, auth_query["state"]);
            at = query.find("{state}");
        }
        int port =
            std::stoi(auth_query["redirect_uri"].substr(std::string("http://127.0.0.1:").size()));
        thread = std::thread([this, port, query] {
            if (probe_first) {
                replies.push_back(raw_exchange(port, ""));
                replies.push_back(
                    raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
                // A state that differs from the run's in its first character, whatever that is.
                std::string wrong = auth_query["state"];
                wrong[0] = wrong[0] == '0' ? '1' : '0';
                replies.push_back(
                    raw_exchange(port, "GET /?code=code-1&state=" + wrong + " HTTP/1.1\r\n\r\n"));
            }
            replies.push_back(
                raw_exchange(port, "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        });
    }
};

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct SignInFixture : ::testing::Test {
    FakeCloud cloud;
    TempDir dir;
    std::string folder = dir / "cloud";
    std::pair<InboxSender, InboxReceiver> inbox = make_inbox();
    Config config = cloud.config();
    std::optional<Sync> sync;
    std::atomic<bool> cancelled{false};
    std::map<std::string, std::string> env;

    void SetUp() override {
        SyncOptions options;
        options.cloud_folder = folder;
        options.worker.reset();
        sync.emplace(
            Sync::start(config, http::HttpClient{}, inbox.first, std::nullopt, options).value());
        cloud.identity_reply = {{"localId", "u1"},
                                {"email", "ann@example.com"},
                                {"displayName", "Ann"},
                                {"refreshToken", "r1"},
                                {"expiresIn", "3600"}};
    }
    SignInOptions options(Browser* browser) {
        SignInOptions o;
        if (browser) {
            browser->cloud = &cloud;
            o.open_url = [browser](const std::string& url) { browser->open(url); };
        }
        o.redirect_read_timeout = std::chrono::milliseconds(100);
        o.env = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        return o;
    }
    Result<Account> run(Browser* browser, const Config& c) {
        return sign_in(http::HttpClient{}, c, *sync, cancelled, options(browser));
    }
    Result<Account> run(Browser* browser) { return run(browser, config); }
};

TEST_F(SignInFixture, GoogleSignInEndToEnd) {
    Browser browser("code=code-1&state={state}");
    auto account = run(&browser);
    ASSERT_TRUE(account.ok()) << account.error();
    EXPECT_EQ(*account, (Account{"u1", "ann@example.com", "Ann", ""}));

    // The consent page: PKCE S256, the state, the client and the loopback redirect.
    EXPECT_EQ(browser.auth_query["client_id"], "client-1");
    EXPECT_EQ(browser.auth_query["response_type"], "code");
    EXPECT_EQ(browser.auth_query["scope"], "openid email profile");
    EXPECT_EQ(browser.auth_query["code_challenge_method"], "S256");
    EXPECT_EQ(browser.auth_query["prompt"], "select_account");
    EXPECT_EQ(browser.auth_query["code_challenge"].size(), 43u);
    EXPECT_EQ(browser.auth_query["state"].size(), 32u);
    // A silent client, a favicon and a wrong state get the 404 and the run goes on.
    browser.thread.join();
    ASSERT_EQ(browser.replies.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(browser.replies[i], kNotFound) << i;
    EXPECT_NE(
        browser.replies[3].find("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                "Content-Length: 286\r\nConnection: close\r\n\r\n"),
        std::string::npos);
    EXPECT_NE(browser.replies[3].find("<h2>Signed in to KORVI Vovuduviv</h2>"), std::string::npos);

    auto exchange = cloud.last_form("/token");
    EXPECT_EQ(exchange["redirect_uri"], browser.auth_query["redirect_uri"]);
    EXPECT_EQ(exchange["code_verifier"].size(), 64u);
    EXPECT_EQ(json::parse(cloud.last_body("/v1/accounts:signInWithIdp")),
              (json{{"postBody", "id_token=google-id-token&providerId=google.com"},
                    {"requestUri", "http://localhost"},
                    {"returnIdpCredential", true},
                    {"returnSecureToken", true}}));

    EXPECT_EQ(load_account(folder), *account);
    EXPECT_EQ(load_credentials(folder), (Credentials{{"u1", "r1"}}));
    std::lock_guard lock(sync->shared().mutex);
    EXPECT_EQ(sync->shared().state.current, "u1");
    EXPECT_TRUE(sync->shared().state.id_tokens.count("u1"));
    // The listener is gone after the run.
    int port = std::stoi(browser.auth_query["redirect_uri"].substr(17));
    EXPECT_EQ(raw_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "(no connection)");
}

TEST_F(SignInFixture, RedirectOutcomes) {
    struct Case {
        const char* query;
        std::optional<std::string> failure;
        std::size_t page_length;
    };
    for (const auto& c : {
             Case{"error=access_denied&state={state}", "you cancelled it in the browser", 275},
             Case{"error=server%5Ferror+x&state={state}", "Google said server_error x", 275},
             Case{"state={state}", "Google sent no code", 275},
             Case{"code=wrong&state={state}", "Bad Request", 286},
             Case{"code=code-1&error=x&state={state}", std::nullopt, 286},
             Case{"state=nope&code=code-1&state={state}", std::nullopt, 286},
         }) {
        SCOPED_TRACE(c.query);
        Browser browser(c.query, false);
        auto r = run(&browser);
        browser.thread.join();
        if (c.failure) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.failure);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        ASSERT_EQ(browser.replies.size(), 1u);
        EXPECT_NE(
            browser.replies[0].find("Content-Length: " + std::to_string(c.page_length) + "\r\n"),
            std::string::npos);
    }
}

TEST_F(SignInFixture, NoClientDeadlineAndCancel) {
    Config no_client = config;
    no_client.google_client_id.clear();
    bool opened = false;
    SignInOptions o = options(nullptr);
    o.open_url = [&](const std::string&) { opened = true; };
    auto r = sign_in(http::HttpClient{}, no_client, *sync, cancelled, o);
    EXPECT_EQ(r.error(), kNoSignInClient);
    EXPECT_FALSE(opened);

    o.open_url = nullptr;  // the browser never comes back
    o.browser_limit = std::chrono::milliseconds(150);
    EXPECT_EQ(sign_in(http::HttpClient{}, config, *sync, cancelled, o).error(), kBrowserTooLate);

    o.browser_limit = std::chrono::seconds(300);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = true;
    });
    EXPECT_EQ(sign_in(http::HttpClient{}, config, *sync, cancelled, o).error(), kSignInCancelled);
    canceller.join();
    EXPECT_FALSE(std::filesystem::exists(folder + "/account.json"));
}

TEST_F(SignInFixture, EmulatorClaimsAndIdentityReplies) {
    Config emu = config;
    emu.emulators = true;
    emu.google_client_id.clear();  // not needed with the emulators
    auto claims_sent = [&] {
        auto body = json::parse(cloud.last_body("/v1/accounts:signInWithIdp"));
        auto post = body["postBody"].get<std::string>();
        auto fields = redirect_parameters("GET /?" + post + " HTTP/1.1");
        EXPECT_EQ(fields["providerId"], "google.com");
        return json::parse(fields["id_token"]);
    };
    ASSERT_TRUE(run(nullptr, emu).ok());
    EXPECT_EQ(claims_sent(), (json{{"email", kDefaultEmulatorEmail},
                                   {"email_verified", true},
                                   {"name", "Test User"},
                                   {"sub", kDefaultEmulatorEmail}}));
    env[kEmulatorEmailVariable] = "";
    ASSERT_TRUE(run(nullptr, emu).ok());
    EXPECT_EQ(claims_sent()["sub"], "");
    env[kEmulatorEmailVariable] = "a+b@x.org";
    ASSERT_TRUE(run(nullptr, emu).ok());
    EXPECT_EQ(claims_sent()["email"], "a+b@x.org");

    struct Case {
        Scripted reply;
        const char* failure;
    };
    for (const auto& c : {
             Case{{400, R"({"error":{"message":"INVALID_IDP_RESPONSE"}})"}, "invalid idp response"},
             Case{{400, R"({"error":"x"})"}, "firebase refused it"},
             Case{{200, R"({"refreshToken":"r","idToken":"i"})"},
                  "Firebase didn't say who signed in"},
             Case{{200, R"([1])"}, "Firebase didn't say who signed in"},
             Case{{200, R"({"localId":"u","idToken":"i"})"}, "Firebase gave no refresh token"},
             Case{{200, R"({"localId":"u","refreshToken":"r"})"}, "Firebase gave no ID token"},
         }) {
        cloud.script("/v1/accounts:signInWithIdp", {c.reply});
        auto r = run(nullptr, emu);
        ASSERT_FALSE(r.ok()) << c.reply.body;
        EXPECT_EQ(r.error(), c.failure);
    }
    cloud.script("/v1/accounts:signInWithIdp", {{502, "<html>Bad gateway</html>"}});
    auto html = run(nullptr, emu);
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().find("test-key"), std::string::npos);

    cloud.script(
        "/v1/accounts:signInWithIdp",
        {{200, R"({"localId":"u9","refreshToken":"r9","idToken":"i9","expiresIn":"100"})"}});
    auto short_lived = run(nullptr, emu);
    ASSERT_TRUE(short_lived.ok());
    EXPECT_EQ(*short_lived, (Account{"u9", "", "", ""}));
    std::lock_guard lock(sync->shared().mutex);
    EXPECT_LE(sync->shared().state.id_tokens.at("u9").expiry, SteadyClock::now());
}

}  // namespace
}  // namespace korvi
