#include "korvi/platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace korvi {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

namespace {

fs::path home(const EnvLookup& env) {
    auto value = env("HOME");
    if (value && !value->empty()) return fs::path(*value);
    return fs::path("/");
}

// An XDG variable counts only when it holds an absolute path; a relative one is ignored.
fs::path xdg_base(const EnvLookup& env, const char* name, const char* fallback_below_home) {
    auto value = env(name);
    if (value && !value->empty() && fs::path(*value).is_absolute()) return fs::path(*value);
    return home(env) / fallback_below_home;
}

// One entry of user-dirs.dirs: XDG_NAME_DIR="$HOME/Folder" or an absolute path.
std::optional<fs::path> user_dir(const EnvLookup& env, std::string_view key) {
    std::ifstream in(xdg_base(env, "XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text(line);
        if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != '=')
            continue;
        text.remove_prefix(key.size() + 1);
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') continue;
        text = text.substr(1, text.size() - 2);
        if (text.starts_with("$HOME")) {
            std::string_view rest = text.substr(5);
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            return rest.empty() ? home(env) : home(env) / fs::path(rest);
        }
        if (fs::path(text).is_absolute()) return fs::path(text);
    }
    return std::nullopt;
}

}  // namespace

fs::path roaming_data_folder(const EnvLookup& env) {
    return xdg_base(env, "XDG_DATA_HOME", ".local/share");
}
fs::path local_data_folder(const EnvLookup& env) {
    return xdg_base(env, "XDG_CACHE_HOME", ".cache");
}

fs::path downloads_folder(const EnvLookup& env) {
    return user_dir(env, "XDG_DOWNLOAD_DIR").value_or(home(env) / "Downloads");
}
fs::path documents_folder(const EnvLookup& env) {
    return user_dir(env, "XDG_DOCUMENTS_DIR").value_or(home(env) / "Documents");
}

}  // namespace korvi
