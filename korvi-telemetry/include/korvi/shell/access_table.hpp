// Which shell commands the page may call: the window's grant, resolved to one table of
// "plugin:<plugin>|<command>" names. Anything outside it never reaches the program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace korvi {

// The program's own four commands, answered through the runtime's inbox.
inline constexpr std::string_view kDispatchCommand = "dispatch";
inline constexpr std::string_view kSnapshotCommand = "snapshot";
inline constexpr std::string_view kSeriesCommand = "series";
inline constexpr std::string_view kProjectsCommand = "projects";

// Every allowed shell command, sorted by name.
std::span<const std::string_view> shell_access_table();

// True for a name in the table (exact match, case included).
bool shell_command_allowed(std::string_view name);

}  // namespace korvi
