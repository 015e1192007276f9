#include "korvi/cloud/sign_in.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvi/cloud/account.hpp"
#include "korvi/cloud/tokens.hpp"
#include "korvi/common/text.hpp"

namespace korvi {
namespace {

using nlohmann::json;

constexpr const char* kGoogleProvider = "google.com";
constexpr double kIdentityTimeoutSeconds = 30;

std::optional<std::string> text_member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string emulator_post_body(const EnvLookup& env) {
    auto set = env(kEmulatorEmailVariable);
    std::string email = set && text::is_valid_utf8(*set) ? *set : kDefaultEmulatorEmail;
    json claims = {
        {"email", email}, {"email_verified", true}, {"name", "Test User"}, {"sub", email}};
    return fmt::format("id_token={}&providerId={}", form_urlencode(claims.dump()), kGoogleProvider);
}

Result<IdentityResult> read_identity_reply(const http::Outcome& outcome) {
    if (!outcome) return error(transport_error_text(outcome.error()));
    auto body = outcome->json();
    if (!body) return Error{body.error()};
    if (!outcome->success()) {
        std::string message = "Firebase refused it";
        if (body->is_object() && body->contains("error") && (*body)["error"].is_object())
            if (auto m = text_member((*body)["error"], "message")) message = *m;
        return error(error_code_words(message));
    }
    if (!body->is_object()) return error("Firebase didn't say who signed in");
    auto uid = text_member(*body, "localId");
    if (!uid) return error("Firebase didn't say who signed in");
    auto refresh = text_member(*body, "refreshToken");
    if (!refresh) return error("Firebase gave no refresh token");
    auto id_token = text_member(*body, "idToken");
    if (!id_token) return error("Firebase gave no ID token");
    IdentityResult r;
    r.account.uid = *uid;
    r.account.email = text_member(*body, "email").value_or("");
    r.account.name = text_member(*body, "displayName").value_or("");
    r.account.photo_url = text_member(*body, "photoUrl").value_or("");
    r.refresh_token = *refresh;
    r.id_token = *id_token;
    r.lifetime = lifetime_from_text(body->contains("expiresIn") ? (*body)["expiresIn"] : json());
    return r;
}

Result<Account> sign_in(const http::HttpClient& client, const Config& config, Sync& sync,
                        const std::atomic<bool>& cancelled, const SignInOptions& options) {
    std::string post_body;
    if (config.emulators) {
        post_body = emulator_post_body(options.env);
    } else {
        if (config.google_client_id.empty()) return error(kNoSignInClient);
        GoogleAuthOptions google;
        google.open_url = options.open_url;
        google.cancel = &cancelled;
        google.deadline = std::chrono::steady_clock::now() + options.browser_limit;
        google.read_timeout = options.redirect_read_timeout;
        auto token = google_sign_in(client, config, google);
        if (!token) return Error{token.error()};
        post_body = fmt::format("id_token={}&providerId={}", *token, kGoogleProvider);
    }
    if (cancelled.load()) return error(kSignInCancelled);

    json body = {{"postBody", post_body},
                 {"requestUri", "http://localhost"},
                 {"returnIdpCredential", true},
                 {"returnSecureToken", true}};
    auto request = http::post_json(
        fmt::format("{}/v1/accounts:signInWithIdp?key={}", config.identity_base, config.api_key),
        body);
    request.timeout_seconds = kIdentityTimeoutSeconds;
    request.cancel = &cancelled;
    auto outcome = client.send(request);
    if (cancelled.load()) return error(kSignInCancelled);
    auto identity = read_identity_reply(outcome);
    if (!identity) return Error{identity.error()};

    sync.signed_in(identity->account.uid, identity->refresh_token, identity->id_token,
                   identity->lifetime);
    save_account(sync.cloud_folder(), identity->account,
                 sync.shared().fs ? *sync.shared().fs : system_file_system());
    return identity->account;
}

}  // namespace korvi
