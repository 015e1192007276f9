// The account shown as signed in, kept in account.json of the cloud folder across runs.
// Quiet by design: a missing or invalid file reads as none and a failed write is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvi/engine/cloud_types.hpp"
#include "korvi/platform/file_system.hpp"

namespace korvi {

inline constexpr const char* kAccountFile = "account.json";

// The pretty form: uid, email, name, photo_url in that order; an empty text is written null.
std::string account_json(const Account& account);
// Any member order; "uid" a required text; the others text, null or missing; no member twice.
std::optional<Account> parse_account(std::string_view text);

std::optional<Account> load_account(const std::optional<std::string>& cloud_folder,
                                    FileSystem& fs = system_file_system());
// With an account: written (the folder made first); without: the file removed.
void save_account(const std::optional<std::string>& cloud_folder,
                  const std::optional<Account>& account, FileSystem& fs = system_file_system());

}  // namespace korvi
