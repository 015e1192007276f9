// The program's HTTP/1.1 client: one request at a time per thread, each with its own limits,
// TLS checked against the system's certificate store. Error texts never hold the request
// address, since cloud addresses carry an API key or an ID token in their query.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvi/common/result.hpp"

namespace korvi::http {

enum class Method : std::uint8_t { get, post, put, patch, del };

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Bytes of the body received so far and the length the server announced (0 when none).
using Progress = std::function<void(std::uint64_t received, std::uint64_t announced)>;

// Replies read whole are refused beyond this size.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

struct Request {
    Method method = Method::get;
    std::string url;
    // Appended form-encoded after any query the address already holds, in this order.
    Pairs query;
    Pairs headers;
    std::string body;
    // Sent as Content-Type when not empty.
    std::string content_type;
    // The whole exchange: connecting, sending, the reply and its body. None: no limit.
    std::optional<double> timeout_seconds;
    // Gives up when nothing arrives for this long: first the reply head, then each piece of
    // the body, every piece starting the wait afresh.
    std::optional<double> stall_seconds;
    // Called after every piece of a 2xx body.
    Progress on_progress;
    // A longer body (announced or received) ends the request; nothing of that size is kept.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Ends the request soon after it becomes true.
    const std::atomic<bool>* cancel = nullptr;
};

Request get(std::string url);
Request post_json(std::string url, const nlohmann::json& body);
Request post_form(std::string url, const Pairs& fields);

struct Response {
    int status = 0;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;
    // The exact length the server announced, if any.
    std::optional<std::uint64_t> announced_length;

    bool success() const { return status >= 200 && status <= 299; }
    // The body as JSON, or a description of why it is not.
    Result<nlohmann::json> json() const;
};

enum class ErrorKind : std::uint8_t {
    connect,    // the server could not be reached (name, refused connection, route)
    timeout,    // the request's time-out or the connection time-out passed
    stalled,    // nothing arrived within the stall limit
    tls,        // the server's certificate or the TLS exchange failed
    too_large,  // the body passed the request's byte limit
    cancelled,
    other,
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    // A short description without the request address.
    std::string text;

    bool connect() const { return kind == ErrorKind::connect; }
    bool timeout() const { return kind == ErrorKind::timeout; }
    bool operator==(const Error&) const = default;
};

// A reply (of any status) or the reason none came.
class Outcome {
  public:
    Outcome(Response response) : state_(std::move(response)) {}
    Outcome(Error e) : state_(std::move(e)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    Response& value() { return std::get<0>(state_); }
    const Response& value() const { return std::get<0>(state_); }
    Response* operator->() { return &value(); }
    const Response* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<Response, Error> state_;
};

struct Settings {
    double connect_timeout_seconds = 15;
};

// A client is its settings: cheap to copy, usable from any thread. Each thread keeps one
// connection handle of its own, so connections to a server are reused by later requests.
class HttpClient {
  public:
    HttpClient() = default;
    explicit HttpClient(Settings settings) : settings_(settings) {}

    Outcome send(const Request& request) const;
    const Settings& settings() const { return settings_; }

  private:
    Settings settings_;
};

// application/x-www-form-urlencoded, one value: letters, digits and "*-._" kept, space as
// "+", every other byte as %XX.
std::string form_encode(std::string_view text);
// "k=v&k=v" with both sides form-encoded.
std::string form_encode(const Pairs& pairs);

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);
// The client's description of an error status: "HTTP status client error (404 Not Found)".
std::string status_error_text(int status);

}  // namespace korvi::http
