// The whole state of the user interface as one record, rebuilt by the engine for each publication.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <korvi/protocol/link_types.hpp>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/engine/notice.hpp>
#include <korvi/engine/prompt.hpp>
#include <korvi/protocol/reader_commands.hpp>
#include <korvi/protocol/reader_info.hpp>

namespace korvi {

enum class LinkPhase : std::uint8_t { disconnected, scanning, connecting, connected, reconnecting };
enum class ChannelKind : std::uint8_t { physical, block_ref, ir_board };
enum class ChannelStatus : std::uint8_t { idle, calibrating, uncalibrated, active, unresponsive };
enum class ToolbarReaderState : std::uint8_t { ready, connecting, reconnecting, idle, searching };

struct LinkView {
    LinkPhase phase = LinkPhase::disconnected;
    std::optional<Transport> transport;  // none without an open link
    bool operator==(const LinkView&) const = default;
};

// The reader of the live session, or the one rebuilt from a reviewed recording.
struct ReaderView {
    std::string device_id;
    std::string name;
    std::optional<std::string> sensor_serial;
    std::string hw_label;
    std::optional<std::string> firmware_version;
    ReaderModel size{};
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint32_t channel_count = 0;
    bool is_ir = false;
    bool has_led = false;
    bool has_peltier = false;
    bool shows_tags = false;
    double temp_min = 0;  // °C
    double temp_max = 0;  // °C
    std::optional<IrMode> ir_mode;
    bool on_this_link = false;
    bool operator==(const ReaderView&) const = default;
};

struct ChannelView {
    std::uint32_t id = 0;
    ChannelKind kind = ChannelKind::physical;
    std::string name;
    std::string color;  // "#rrggbb"
    ChannelStatus status = ChannelStatus::idle;
    std::optional<double> temperature;  // °C, the latest reading
    std::optional<double> latest_time;  // when the latest reading was taken, recording seconds
    std::optional<double> frequency;
    std::optional<std::string> tag;
    std::uint8_t led = 0;      // percent
    std::uint32_t points = 0;  // readings held
    bool brightness_search = false;
    std::optional<std::uint8_t> lowest_led;  // percent
    bool operator==(const ChannelView&) const = default;
};

// Where a plain Save of the live recording goes.
namespace save_to {
struct Online {
    bool operator==(const Online&) const = default;
};
struct File {
    std::string path;
    bool operator==(const File&) const = default;
};
struct Ask {
    bool operator==(const Ask&) const = default;
};
}  // namespace save_to
using SaveTo = std::variant<save_to::Online, save_to::File, save_to::Ask>;

// A time span [first, last] in seconds.
using Extent = std::array<double, 2>;

// The live recording and where it is saved.
struct LiveRecordingView {
    bool paused = false;
    bool has_data = false;
    bool unsaved = false;
    std::optional<std::string> save_path;
    SaveTo save_to = save_to::Ask{};
    std::string default_file;
    std::optional<Extent> extent;  // none while no channel holds a reading
    std::uint32_t data_rev = 0;
    std::uint64_t clear_count = 0;  // tells the recording from the ones cleared before it
    bool operator==(const LiveRecordingView&) const = default;
};

struct TempControlView {
    bool enabled = false;
    double target = 0;  // °C
    std::optional<double> block_temperature;
    bool operator==(const TempControlView&) const = default;
};

struct AnnotationView {
    std::uint32_t id = 0;
    double time = 0;  // seconds from the recording start
    std::string text;
    std::optional<std::uint32_t> channel;  // none: the whole reader
    bool operator==(const AnnotationView&) const = default;
};

struct FirmwareView {
    std::string label;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FirmwareView&) const = default;
};

struct BrightnessSearchView {
    std::uint32_t id = 0;  // channel id
    std::string label;
    bool operator==(const BrightnessSearchView&) const = default;
};

struct CloudView {
    std::optional<Account> account;  // none while signed out
    bool signing_in = false;
    std::optional<std::string> recording;     // online name of the live recording
    std::optional<std::string> recording_id;  // its cloud id
    std::optional<std::string> project;
    std::optional<ProjectStatus> status;
    std::uint32_t pending = 0;
    std::optional<std::string> error;
    std::string suggested_name;
    std::uint32_t projects_rev = 0;
    bool projects_loading = false;
    std::optional<std::string> projects_error;
    bool operator==(const CloudView&) const = default;
};

struct ReviewView {
    std::uint32_t key = 0;  // changes when another recording is opened
    std::string name;
    std::optional<std::string> file;  // none for a recording in the account
    std::optional<std::string> project;
    std::string description;
    ReaderView reader;
    std::vector<ChannelView> channels;
    std::vector<AnnotationView> annotations;
    Extent extent{};
    double cursor = 0;
    std::optional<std::string> start_local;
    std::vector<std::pair<std::string, std::string>> params;  // [key, value] rows in order
    std::optional<std::string> read_only;                     // why edits cannot be written back
    bool unsaved = false;
    bool operator==(const ReviewView&) const = default;
};

struct DiscoveredView {
    std::string name;
    Transport transport = Transport::usb;
    bool current = false;  // the reader of the session
    bool operator==(const DiscoveredView&) const = default;
};

struct ToolbarView {
    bool recording = false;
    bool can_start = false;
    bool can_end = false;
    bool home_link = false;
    ToolbarReaderState reader = ToolbarReaderState::idle;
    bool operator==(const ToolbarView&) const = default;
};

// Members are declared in wire order.
struct View {
    LinkView link;
    std::optional<ReaderView> reader;
    std::vector<std::string> candidates;
    std::vector<ChannelView> channels;
    LiveRecordingView recording;
    TempControlView temp_control;
    std::uint8_t led_percent = 0;
    bool board_temps = false;
    std::vector<AnnotationView> annotations;
    std::string status;
    std::vector<NoticeBanner> notices;
    std::optional<Prompt> prompt;
    std::optional<FirmwareView> firmware;
    std::vector<BrightnessSearchView> brightness_searches;
    CloudView cloud;
    std::optional<ReviewView> review;
    std::optional<std::string> opening;
    bool home = false;
    bool searching = false;
    std::vector<DiscoveredView> discovered;
    ToolbarView toolbar;
    std::optional<std::string> finishing;
    bool share_usage = false;
    bool operator==(const View&) const = default;
};

}  // namespace korvi
