// The fixed description of the application the shell is built from: identity, the one
// window, and how that window is fitted into its monitor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvi/records/csv_export.hpp"  // kAppVersion, the one version of the program

namespace korvi {

inline constexpr std::string_view kProductName = "KORVI Vovuduviv";
inline constexpr std::string_view kAppIdentifier = "div.ozivorerad.uzazazu.vodadadevideza";
inline constexpr std::string_view kPackageName = "korvi-telemetry";

// The page's address: our own scheme, one host.
inline constexpr std::string_view kPageScheme = "korvi";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "korvi://app";
inline constexpr std::string_view kPageUrl = "korvi://app/index.html";
// Page calls arrive as POSTs below this path, the command name percent-encoded after it.
inline constexpr std::string_view kIpcPathPrefix = "/ipc/";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = kProductName;
    int width = 1280;  // logical pixels
    int height = 800;
    int min_width = 1000;
    int min_height = 600;
    bool center = true;
};
inline constexpr WindowConfig kMainWindow{};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The inner size that fits the window into 92 % of its monitor's work area (the frame
// counted per axis), or none when it already fits and keeps its size and position.
std::optional<PixelSize> fitted_inner_size(PixelSize inner, PixelSize outer, PixelSize work_area);

}  // namespace korvi
