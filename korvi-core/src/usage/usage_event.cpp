/*
 * Builds the event for a reader that has connected and decides whether that connection is to be
 * reported again. ConnectionReportWindow remembers when each reader was last reported, under its
 * hardware id or, lacking one, its device id.
 */
#include "korvi/usage/usage_event.hpp"

namespace korvi {

std::string_view usage_event_name(const UsageEvent& event) {
    return std::holds_alternative<DeviceConnectedEvent>(event) ? "device_connected" : "data_saved";
}

UsageEvent device_connected_event(const ReaderIdentity& identity, const ReaderInfo& info,
                                  const LinkDevice& device, bool reconnect, double now) {
    DeviceConnectedEvent e;
    e.device_id = identity.device_id;
    // Only the address that belongs to the transport is filled in; the other keeps its default.
    if (device.transport == Transport::usb) e.usb_port = device.usb_port;
    if (device.transport == Transport::ble) e.ble_address = device.ble_address;
    e.sensor_serial = identity.sensor_serial;
    e.sensor_name = identity.name;
    e.mac = identity.reported_mac();
    e.hardware_id = identity.hardware_id;
    e.hardware_id_source = identity.hardware_id_source;
    e.reader_type = identity.reader_type;
    e.firmware_version = identity.firmware_version;
    e.firmware_variant = identity.firmware_variant;
    e.time = now;
    e.channel_count = info.channel_count;
    e.reconnect = reconnect;
    e.has_peltier = info.has_peltier;
    e.has_led = info.has_led;
    e.is_legacy = info.legacy;
    e.transport = device.transport;
    e.hardware_type = info.reader_type;
    return e;
}

bool ConnectionReportWindow::should_report(const ReaderIdentity& identity, double now) {
    // Forget readers whose window has passed, so the memory stays as small as the set of
    // readers seen in the last ten minutes.
    std::erase_if(last_reported_, [now](const auto& entry) {
        const double age = now - entry.second;
        // Negated so that an age of NaN is dropped as well.
        return !(age < kRepeatSeconds);
    });
    const std::string& key = identity.hardware_id ? *identity.hardware_id : identity.device_id;
    const auto it = last_reported_.find(key);
    // A refused repeat does not move the stored time: after a report at 1000, 1300 is refused. A
    // clock set back before the stored time reports again.
    if (it != last_reported_.end() && now >= it->second) return false;
    last_reported_[key] = now;
    return true;
}

}  // namespace korvi
