// The refresh token of every account that may still talk to the cloud, kept in
// credentials.json (owner-only) of the cloud folder. Quiet like the account file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvi/platform/file_system.hpp"

namespace korvi {

inline constexpr const char* kCredentialsFile = "credentials.json";

// uid → refresh token, in byte order of the uids.
using Credentials = std::map<std::string, std::string>;

std::string credentials_json(const Credentials& credentials);
// One object of texts; a uid given twice keeps its later token; anything else gives none.
std::optional<Credentials> parse_credentials(std::string_view text);

Credentials load_credentials(const std::optional<std::string>& cloud_folder,
                             FileSystem& fs = system_file_system());
void save_credentials(const std::optional<std::string>& cloud_folder,
                      const Credentials& credentials, FileSystem& fs = system_file_system());

}  // namespace korvi
