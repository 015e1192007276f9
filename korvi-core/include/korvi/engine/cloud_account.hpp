// The engine's side of the user's cloud account: who is signed in, the sign-in under way,
// the sync worker's progress, a save waiting to reach the account and the recording
// streamed live. The project list is CloudProjects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>
#include <korvi/records/cloud_documents.hpp>

namespace korvi {

// The recording that goes to the account while it runs.
struct LiveCloudRecording {
    cloud::LiveSyncRecord sync;
    std::string uid;                // the account it goes to
    std::uint64_t clear_count = 0;  // the recording's clear count when it started
};

// A recording whose live stream was ended; it is not streamed again.
struct EndedCloudRecording {
    std::uint64_t clear_count = 0;
    std::string name;
};

class CloudAccount {
  public:
    // ---- sign-in ----
    // Opens the browser sign-in unless an account is signed in or a sign-in runs.
    void start_sign_in(SessionContext& ctx);
    void cancel_sign_in(SessionContext& ctx);
    // The account signed in; the engine has already let go of another account's stream
    // and projects.
    void on_signed_in(const events::SignedIn& e, SessionContext& ctx);
    void on_sign_in_failed(const events::SignInFailed& e, SessionContext& ctx);
    // Forgets the account at the user's asking, once its live stream was ended.
    void sign_out(SessionContext& ctx);
    // Forgets the account whose sign-in expired, once its live stream was ended.
    void sign_in_expired(SessionContext& ctx);
    bool signed_in_as(const std::string& uid) const { return account_ && account_->uid == uid; }

    // ---- sync progress ----
    // A save to the account is done once the sync worker's outbox is empty without error.
    void on_sync_status(const events::SyncStatus& e, SessionContext& ctx);
    void await_upload() { awaiting_upload_ = true; }
    // The recording stopped reaching the account, for this reason.
    void fail_save(std::string reason) { save_error_ = std::move(reason); }

    // ---- the live recording ----
    // Streams `live` from now on; an earlier failure or ended stream no longer applies.
    void start_live(LiveCloudRecording live);
    // The live recording's sync record, for the documents that advance it; null when none.
    cloud::LiveSyncRecord* live_sync() { return live_ ? &live_->sync : nullptr; }
    // Ends the live stream and hands over what it was.
    std::optional<LiveCloudRecording> take_live();
    // The stream of the recording with this clear count and name was ended by the user: it is
    // not streamed again and its upload is awaited.
    void stream_ended(EndedCloudRecording ended);

    const std::optional<Account>& account() const { return account_; }
    bool signing_in() const { return signing_in_; }
    std::uint32_t sync_pending() const { return sync_pending_; }
    const std::optional<std::string>& sync_error() const { return sync_error_; }
    bool awaiting_upload() const { return awaiting_upload_; }
    const std::optional<std::string>& save_error() const { return save_error_; }
    const std::optional<LiveCloudRecording>& live() const { return live_; }
    const std::optional<EndedCloudRecording>& ended() const { return ended_; }

  private:
    std::optional<Account> account_;
    bool signing_in_ = false;
    std::uint32_t sync_pending_ = 0;
    std::optional<std::string> sync_error_;
    bool awaiting_upload_ = false;           // a save to the account waits for an empty outbox
    std::optional<std::string> save_error_;  // why the recording stopped reaching the account
    std::optional<LiveCloudRecording> live_;
    std::optional<EndedCloudRecording> ended_;
};

}  // namespace korvi
