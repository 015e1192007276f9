#include "korvi/cloud/google_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "korvi/cloud/tokens.hpp"
#include "korvi/common/text.hpp"

namespace korvi {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxRedirectBytes = 8192;
constexpr int kAcceptPollMs = 50;

std::string page(std::string_view heading, std::string_view paragraph) {
    return fmt::format(
        "<!doctype html><meta charset=\"utf-8\"><title>KORVI Vovuduviv</title><body "
        "style=\"font:16px "
        "system-ui;display:grid;place-items:center;height:90vh;color:#1d1d1b\"><div "
        "style=\"text-align:center\"><h2>{}</h2><p>{}</p></div>",
        heading, paragraph);
}

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing to do about it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return text::lossy_utf8(out);
}

std::string base64url(const unsigned char* bytes, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& ch : out) {
        if (ch == '+')
            ch = '-';
        else if (ch == '/')
            ch = '_';
    }
    return out;
}

std::string os_text(int err) {
    return std::strerror(err);
}

}  // namespace

std::string random_uuid_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (unsigned char c : b) out += fmt::format("{:02x}", c);
    return out;
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

Pkce make_pkce() {
    Pkce p;
    p.verifier = random_uuid_hex() + random_uuid_hex();
    p.challenge = pkce_challenge(p.verifier);
    return p;
}

std::map<std::string, std::string> redirect_parameters(std::string_view request) {
    std::map<std::string, std::string> out;
    // The request target is the second white-space-separated word.
    std::string text = text::lossy_utf8(request);
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    auto word = [&] {
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        return std::string_view(text).substr(start, i - start);
    };
    skip_space();
    const std::string_view first = word();
    skip_space();
    std::string_view target = word();
    if (first.empty() || target.empty()) target = "/";
    auto q = target.find('?');
    if (q == std::string::npos) return out;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key = form_decode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        out[key] = value;
    }
    return out;
}

Result<std::string> google_sign_in(const http::HttpClient& client, const Config& config,
                                   const GoogleAuthOptions& options) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return error(os_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 8) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return error(os_text(errno));
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
    const Pkce pkce = make_pkce();
    const std::string state = random_uuid_hex();
    if (pkce.verifier.size() != 64 || state.size() != 32) return error("no secure random numbers");

    std::string url = config.google_auth_url;
    const std::pair<const char*, std::string> query[] = {{"client_id", config.google_client_id},
                                                         {"redirect_uri", redirect_uri},
                                                         {"response_type", "code"},
                                                         {"scope", "openid email profile"},
                                                         {"code_challenge", pkce.challenge},
                                                         {"code_challenge_method", "S256"},
                                                         {"state", state},
                                                         {"prompt", "select_account"}};
    for (const auto& [key, value] : query)
        url += fmt::format("{}{}={}", url.find('?') == std::string::npos ? '?' : '&',
                           form_urlencode(key), form_urlencode(value));
    if (options.open_url) options.open_url(url);

    auto over = [&]() -> std::optional<Error> {
        if (options.cancel && options.cancel->load()) return error(kSignInCancelled);
        if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline)
            return error(kBrowserTooLate);
        return std::nullopt;
    };

    std::map<std::string, std::string> params;
    for (;;) {
        if (auto e = over()) return *e;
        pollfd p{listener.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, kAcceptPollMs);
        if (ready < 0 && errno != EINTR) return error(os_text(errno));
        if (ready <= 0) continue;
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            return error(os_text(errno));
        }
        // A client that connects and says nothing must not hold the one listener up.
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(options.read_timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.read_timeout.count() % 1000) * 1000);
        if (::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return error(os_text(errno));
        std::string buffer(kMaxRedirectBytes, '\0');
        ssize_t n = ::recv(conn.get(), buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        auto got = redirect_parameters(buffer);
        auto it = got.find("state");
        if (it != got.end() && it->second == state) {
            std::string body =
                got.count("code")
                    ? page("Signed in to KORVI Vovuduviv",
                           "You can close this tab and go back to the app.")
                    : page("Not signed in", "Close this tab and try again from KORVI Vovuduviv.");
            write_all(conn.get(),
                      fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                  body.size(), body));
            params = std::move(got);
            break;
        }
        write_all(conn.get(), kNotFound);
    }

    auto code = params.find("code");
    if (code == params.end()) {
        auto err = params.find("error");
        if (err == params.end()) return error("Google sent no code");
        if (err->second == "access_denied") return error("you cancelled it in the browser");
        return error("Google said " + err->second);
    }

    auto request =
        http::post_form(config.google_token_url, {{"code", code->second},
                                                  {"client_id", config.google_client_id},
                                                  {"client_secret", config.google_client_secret},
                                                  {"redirect_uri", redirect_uri},
                                                  {"grant_type", "authorization_code"},
                                                  {"code_verifier", pkce.verifier}});
    request.cancel = options.cancel;
    if (options.deadline) {
        auto left =
            std::chrono::duration<double>(*options.deadline - std::chrono::steady_clock::now())
                .count();
        request.timeout_seconds = std::max(left, 0.001);
    }
    auto outcome = client.send(request);
    if (auto e = over()) return *e;
    if (!outcome) return error(transport_error_text(outcome.error()));
    auto reply = outcome->json();
    if (!reply) return Error{reply.error()};
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!reply->is_object()) return std::nullopt;
        auto it = reply->find(key);
        if (it == reply->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto token = text_of("id_token")) return *token;
    if (auto description = text_of("error_description")) return error(*description);
    if (auto e = text_of("error")) return error(*e);
    return error("Google gave no ID token");
}

}  // namespace korvi
