// One anonymous usage event, as the engine hands it to the usage thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvi/protocol/link_types.hpp"
#include "korvi/protocol/reader_info.hpp"

namespace korvi {

// A reader came up on a link.
struct DeviceConnectedEvent {
    std::string device_id;
    std::optional<std::string> usb_port;     // serial links: the port, to find its USB descriptor
    std::optional<std::string> ble_address;  // Bluetooth LE links: the peripheral address
    std::optional<std::string> sensor_serial;
    std::optional<std::string> sensor_name;
    std::optional<std::string> mac;  // the address the reader reported in its info record
    std::optional<std::string>
        hardware_id;  // the identity's hardware identifier, whatever its source
    std::optional<HardwareIdSource> hardware_id_source;
    std::optional<std::string> reader_type;
    std::optional<std::string> firmware_version;
    std::optional<std::string> firmware_variant;
    double time = 0;  // seconds since the Unix epoch
    std::uint32_t channel_count = 0;
    bool reconnect = false;
    bool has_peltier = false;
    bool has_led = false;
    bool is_legacy = false;
    Transport transport = Transport::sim;
    ReaderType hardware_type = ReaderType::photodiode;

    bool operator==(const DeviceConnectedEvent&) const = default;
};

enum class SaveTarget : std::uint8_t { file, online };
enum class SaveScope : std::uint8_t { all, channel };

// A recording, or one channel of it, was saved to a file or online.
struct DataSavedEvent {
    std::optional<double> run_started_at;  // seconds since the Unix epoch
    std::optional<std::string> device_id;
    double time = 0;  // seconds since the Unix epoch
    std::uint32_t channel_count = 0;
    double duration = 0;  // seconds
    SaveTarget target = SaveTarget::file;
    SaveScope scope = SaveScope::all;
    std::optional<Transport> transport;

    bool operator==(const DataSavedEvent&) const = default;
};

struct UsageEvent : std::variant<DeviceConnectedEvent, DataSavedEvent> {
    using DeviceConnected = DeviceConnectedEvent;
    using DataSaved = DataSavedEvent;
    using variant::variant;

    const variant& base() const { return *this; }
    bool operator==(const UsageEvent& other) const { return base() == other.base(); }
};

// The event's wire name: "device_connected" or "data_saved".
std::string_view usage_event_name(const UsageEvent& event);

// The device_connected event of a reader whose info just arrived.
UsageEvent device_connected_event(const ReaderIdentity& identity, const ReaderInfo& info,
                                  const LinkDevice& device, bool reconnect, double now);

// Keeps a reader that reconnects quickly from being reported more than once per window.
// Only the report is held back: the reader's identity is built on every connection.
class ConnectionReportWindow {
  public:
    static constexpr double kRepeatSeconds = 600;

    // Whether this connection is to be reported; remembers the time when it is. Readers are
    // told apart by hardware identifier, else by device id.
    bool should_report(const ReaderIdentity& identity, double now);

  private:
    std::map<std::string, double, std::less<>> last_reported_;
};

}  // namespace korvi
