// The user's known folders, found the way the XDG base-directory and user-dirs rules say.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvi {

// Where folder lookups read the environment; tests hand in their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// Roaming application data: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path roaming_data_folder(const EnvLookup& env = process_env);
// Local application data: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path local_data_folder(const EnvLookup& env = process_env);
// The user's Downloads and Documents folders: XDG_DOWNLOAD_DIR and XDG_DOCUMENTS_DIR of
// user-dirs.dirs under $XDG_CONFIG_HOME (else ~/.config), else ~/Downloads, ~/Documents.
std::filesystem::path downloads_folder(const EnvLookup& env = process_env);
std::filesystem::path documents_folder(const EnvLookup& env = process_env);

// The application's own folder under roaming data ("KORVI Vovuduviv").
inline constexpr const char* kAppFolderName = "KORVI Vovuduviv";

}  // namespace korvi
