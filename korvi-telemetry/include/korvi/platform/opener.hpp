// Opening addresses and files with the desktop's own programs: xdg-open for addresses and
// folders, the file manager's ShowItems to show a file in its folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvi/common/result.hpp"

namespace korvi {

// Only these address schemes are handed to the system, as for the page's own opener.
bool allowed_url_scheme(std::string_view url);

// Whether the text starts like an address ("scheme:") rather than a path.
bool looks_like_url(std::string_view text);

// Starts a program without a shell, each argument one word, and does not wait for it.
Status spawn_detached(const std::vector<std::string>& argv);

struct OpenerEnv {
    // D-Bus address of the session bus the file manager is on; none: the user's session bus.
    std::optional<std::string> session_bus_address;
    std::function<Status(const std::vector<std::string>& argv)> spawn = spawn_detached;
};

// An existing folder opens in the file manager; an existing file is shown selected in its
// folder (the folder itself opens when no file manager answers); an address with an allowed
// scheme opens in its program. Anything else is refused.
Status reveal_or_open(const std::string& text, const OpenerEnv& env = {});

}  // namespace korvi
