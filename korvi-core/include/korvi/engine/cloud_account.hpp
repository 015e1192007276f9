// The engine's side of the user's cloud account: who is signed in, the sync worker's
// progress and the recording streamed live. The project list is CloudProjects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korvi/engine/cloud_types.hpp>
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

struct CloudState {
    std::optional<Account> account;
    bool signing_in = false;
    std::uint32_t sync_pending = 0;
    std::optional<std::string> sync_error;
    bool awaiting_upload = false;           // a save to the account waits for an empty outbox
    std::optional<std::string> save_error;  // why the recording stopped reaching the account

    std::optional<LiveCloudRecording> live;
    std::optional<EndedCloudRecording> ended;
};

}  // namespace korvi
