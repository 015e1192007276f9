// The offline forms of the cloud and usage services: the calibration cache and the stored
// account on disk, no network and no usage analytics. The program runs with them until the
// real services are handed to the runtime.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "korvi/platform/file_system.hpp"
#include "korvi/platform/folders.hpp"
#include "korvi/runtime/services.hpp"

namespace korvi {

// KORVI_FIREBASE_EMULATORS set to anything but "" or "0".
bool cloud_emulators_selected(const EnvLookup& env);

// $XDG_CACHE_HOME/Ulmora/KorviTelemetry/Cache/calibration_cache.csv.
std::filesystem::path offline_calibration_cache_path(const EnvLookup& env);
// The application folder's "cloud", or "cloud-emulators" in emulator mode.
std::filesystem::path offline_cloud_folder(const EnvLookup& env);

// What every network request of the offline cloud answers.
inline constexpr const char* kOfflineReason =
    "couldn't reach Ulmora Cloud (check the internet connection)";
inline constexpr const char* kOfflineSignInReason = "this build has no sign-in";

struct OfflineCloudOptions {
    EnvLookup env = process_env;
    FileSystem* fs = &system_file_system();
};

// Reads and writes the calibration cache and account.json; holds no credentials, so a stored
// account is forgotten at start.
std::shared_ptr<CloudService> make_offline_cloud(OfflineCloudOptions options = {});

// Usage analytics switched off for this installation.
std::shared_ptr<UsageService> make_offline_usage();

// account.json: pretty JSON, uid required, the other members text or null.
std::string account_file_text(const Account& account);
std::optional<Account> account_from_file_text(std::string_view text);

}  // namespace korvi
