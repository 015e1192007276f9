// The program's cloud service: the configuration, the stored account, the sync handle with
// its store thread and worker, the sign-in and the one-shot cloud requests, behind the door
// the runtime talks through.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvi/cloud/sync.hpp"
#include "korvi/runtime/inbox.hpp"
#include "korvi/runtime/services.hpp"

namespace korvi {

struct CloudServiceOptions {
    EnvLookup env = process_env;
    // Where the cloud files live; by default the cloud folder the environment names.
    std::optional<std::optional<std::string>> cloud_folder;
    // Where the calibration cache lives; by default under the local data folder.
    std::optional<std::optional<std::filesystem::path>> calibration_cache;
    // Opens the consent page; by default the desktop's opener.
    std::function<void(const std::string& url)> open_url;
    SyncWorkerTimings worker;
    std::chrono::milliseconds sign_in_limit{300000};
    std::chrono::milliseconds redirect_read_timeout{5000};
    std::chrono::milliseconds publish_pause{300};
};

// Loads the configuration (a bad settings file is the reason it fails), starts sync and
// gives the service. The runtime's make_cloud factory.
Result<std::shared_ptr<CloudService>> make_cloud_service(const InboxSender& inbox,
                                                         CloudServiceOptions options = {});

}  // namespace korvi
