// The engine's side of the user's cloud account: who is signed in, the sync worker's
// progress, the project list, the recording streamed live, and the recording open for review.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/records/cloud_documents.hpp>
#include <korvi/records/review.hpp>

namespace korvi {

// Previews of a listed project are asked for again no sooner than this.
inline constexpr double kPreviewRetrySeconds = 30.0;
// Stored files above this size are not drawn at all; the preview task would have to
// download and parse them whole.
inline constexpr std::uint64_t kPreviewMaxBytes = 25'000'000;
// Live recordings with more readings than this are drawn from their chunks only once
// they have a stored file.
inline constexpr std::uint64_t kPreviewMaxLiveReadings = 1'000'000;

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

struct CloudState {
    std::optional<Account> account;
    bool signing_in = false;
    std::uint32_t sync_pending = 0;
    std::optional<std::string> sync_error;
    bool awaiting_upload = false;           // a save to the account waits for an empty outbox
    std::optional<std::string> save_error;  // why the recording stopped reaching the account

    std::optional<std::vector<ProjectSummary>> projects;  // absent until listed
    std::uint32_t projects_rev = 0;
    bool projects_loading = false;
    std::optional<std::string> projects_error;
    std::vector<std::string> shown_previews;       // the projects whose previews the page shows
    std::map<std::string, double> previews_asked;  // project id -> when its preview was asked
    std::map<std::string, StoredPreview> stored_previews;  // by project id, from the last listing

    std::optional<LiveCloudRecording> live;
    std::optional<EndedCloudRecording> ended;
    double live_preview_at = -1e300;  // when the live project's preview was last drawn
};

// A project counts as still being recorded while it is live and its recorder keeps it
// fresh; a live project nobody has touched for this long was left behind by a crash.
inline constexpr double kQuietProjectSeconds = 120.0;

}  // namespace korvi
