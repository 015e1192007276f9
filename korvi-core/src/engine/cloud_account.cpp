#include <korvi/engine/cloud_account.hpp>

#include <utility>

#include <fmt/format.h>

namespace korvi {

namespace {

constexpr std::string_view kSignedIn =
    "Signed in as {}. Save a recording online to keep it in your KORVI account.";
constexpr std::string_view kSignInFailed = "Couldn't sign in: {}";
constexpr std::string_view kSavedToAccount = "Saved to your KORVI account.";
constexpr std::string_view kSignInExpired =
    "Your KORVI account sign-in has expired. Sign in again to send what's waiting.";
constexpr std::string_view kSigningIn = "Signing in with Google in your browser…";
constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";
constexpr std::string_view kSignedOut = "Signed out. Recordings are kept on this computer only.";

}  // namespace

void CloudAccount::start_sign_in(SessionContext& ctx) {
    if (account_ || signing_in_) return;
    signing_in_ = true;
    ctx.set_status(std::string(kSigningIn));
    ctx.push_effect(effects::StartSignIn{});
}

void CloudAccount::cancel_sign_in(SessionContext& ctx) {
    if (!signing_in_) return;
    signing_in_ = false;
    ctx.set_status(std::string(kSignInCancelled));
    ctx.push_effect(effects::CancelSignIn{});
}

void CloudAccount::on_signed_in(const events::SignedIn& e, SessionContext& ctx) {
    signing_in_ = false;
    ctx.mark_view_changed();
    account_ = e.account;
    if (e.restored) return;
    const std::string& who = e.account.email.empty() ? e.account.name : e.account.email;
    ctx.set_status(fmt::format(kSignedIn, who));
}

void CloudAccount::on_sign_in_failed(const events::SignInFailed& e, SessionContext& ctx) {
    signing_in_ = false;
    ctx.set_status(fmt::format(kSignInFailed, e.reason));
}

void CloudAccount::sign_out(SessionContext& ctx) {
    if (!account_) return;
    const std::string uid = account_->uid;
    account_.reset();
    awaiting_upload_ = false;
    save_error_.reset();
    ended_.reset();
    ctx.set_status(std::string(kSignedOut));
    ctx.push_effect(effects::SignOut{uid});
}

void CloudAccount::sign_in_expired(SessionContext& ctx) {
    account_.reset();
    awaiting_upload_ = false;
    ctx.set_status(std::string(kSignInExpired));
}

void CloudAccount::on_sync_status(const events::SyncStatus& e, SessionContext& ctx) {
    ctx.mark_view_changed();
    if (e.pending == 0 && awaiting_upload_ && !e.error) {
        awaiting_upload_ = false;
        ctx.set_status(std::string(kSavedToAccount));
    }
    sync_pending_ = e.pending;
    sync_error_ = e.error;
}

void CloudAccount::start_live(LiveCloudRecording live) {
    save_error_.reset();
    ended_.reset();
    live_ = std::move(live);
}

std::optional<LiveCloudRecording> CloudAccount::take_live() {
    std::optional<LiveCloudRecording> live = std::move(live_);
    live_.reset();
    return live;
}

void CloudAccount::stream_ended(EndedCloudRecording ended) {
    ended_ = std::move(ended);
    awaiting_upload_ = true;
}

}  // namespace korvi
