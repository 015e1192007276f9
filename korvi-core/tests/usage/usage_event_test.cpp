/*
 * Checks how a reader's own record and the link it was found on become a device_connected event,
 * and when such a connection is worth reporting again. A record is parsed to JSON, read as
 * ReaderInfo, and joined with the LinkDevice into a ReaderIdentity, from which
 * device_connected_event fills the event. ConnectionReportWindow takes the same identity and a
 * time in seconds, and remembers earlier reports between calls.
 */
#include "korvi/usage/usage_event.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

using json = nlohmann::json;

// Builds an identity from the record text alone unless a link is given, so by default neither a
// USB serial number nor a BLE address can slip into it.
ReaderIdentity identity_of(const char* record, const LinkDevice& device = {}) {
    const json info = json::parse(record);
    return ReaderIdentity::from_info(info, ReaderInfo::parse(info), device);
}

TEST(UsageEvent, DeviceConnectedFromIdentity) {
    const json record =
        json::parse(R"({"device_id": "K-9", "sensor_name": "Bench", "reader_type": "mlx_ir",
        "sensor_serial": "KT-2023-9", "firmware_version": "1.3.0", "firmware_variant": "ir24",
        "mac_address": "AA:BB:CC:DD:EE:FF", "has_peltier": true, "has_led": true, "legacy": true,
        "channels": [{}, {}, {}, {}, {}, {}]})");
    const ReaderInfo info = ReaderInfo::parse(record);
    // The members are the transport, the USB port, the USB serial number and the BLE address, in
    // that order.
    const LinkDevice device{Transport::usb, "/dev/ttyACM0", "E661", std::nullopt};
    const ReaderIdentity id = ReaderIdentity::from_info(record, info, device);

    const UsageEvent event =
        device_connected_event(id, info, device, /*reconnect=*/true, 1700000000.5);
    EXPECT_EQ(usage_event_name(event), "device_connected");
    const auto& e = std::get<DeviceConnectedEvent>(event);
    EXPECT_EQ(e.device_id, "K-9");
    EXPECT_EQ(e.usb_port, "/dev/ttyACM0");
    EXPECT_EQ(e.ble_address, std::nullopt);
    EXPECT_EQ(e.sensor_serial, "KT-2023-9");
    EXPECT_EQ(e.sensor_name, "Bench");
    EXPECT_EQ(e.mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(e.reader_type, "mlx_ir");
    EXPECT_EQ(e.firmware_version, "1.3.0");
    EXPECT_EQ(e.firmware_variant, "ir24");
    EXPECT_EQ(e.time, 1700000000.5);
    // The count is the number of entries in channels; the six here are empty objects and still
    // count.
    EXPECT_EQ(e.channel_count, 6u);
    EXPECT_TRUE(e.reconnect);
    EXPECT_TRUE(e.has_peltier);
    EXPECT_TRUE(e.has_led);
    EXPECT_TRUE(e.is_legacy);
    EXPECT_EQ(e.transport, Transport::usb);
    EXPECT_EQ(e.hardware_type, ReaderType::mlx_ir);

    // A USB serial number is no address the reader reported.
    const LinkDevice bare_usb{Transport::usb, "/dev/ttyACM1", "E661", std::nullopt};
    const ReaderIdentity by_serial = identity_of("{}", bare_usb);
    EXPECT_EQ(
        std::get<DeviceConnectedEvent>(device_connected_event(by_serial, {}, bare_usb, false, 0))
            .mac,
        std::nullopt);

    // Record and info are both empty, so what the event holds comes from the link or from
    // defaults, such as the firmware variant unknown.
    const LinkDevice ble{Transport::ble, std::nullopt, std::nullopt, "AA:BB:CC:DD:EE:02"};
    const auto over_ble = std::get<DeviceConnectedEvent>(
        device_connected_event(identity_of("{}"), {}, ble, false, 0));
    EXPECT_EQ(over_ble.ble_address, "AA:BB:CC:DD:EE:02");
    EXPECT_EQ(over_ble.usb_port, std::nullopt);
    EXPECT_EQ(over_ble.firmware_variant, "unknown");

    EXPECT_EQ(usage_event_name(UsageEvent{DataSavedEvent{}}), "data_saved");
}

TEST(UsageEvent, DeviceConnectedCarriesTheHardwareIdentifierAndItsSource) {
    const LinkDevice usb{Transport::usb, "/dev/ttyACM0", "E661", std::nullopt};
    const LinkDevice ble{Transport::ble, std::nullopt, std::nullopt, "AA:BB:CC:DD:EE:02"};
    struct Case {
        const char* record;
        LinkDevice device;
        std::optional<std::string> hardware_id;
        std::optional<HardwareIdSource> source;
        std::optional<std::string> mac;
    };
    // In the record mac goes before mac_address. Without either, the USB serial number becomes the
    // hardware id but leaves mac empty. A BLE address is not taken as a hardware id, so the last
    // row has none.
    const Case cases[] = {
        {R"({"mac": "AA:01", "mac_address": "AA:02"})", usb, "AA:01", HardwareIdSource::mac,
         "AA:01"},
        {R"({"mac_address": "AA:02"})", ble, "AA:02", HardwareIdSource::mac_address, "AA:02"},
        {R"({"device_id": "K-3"})", usb, "E661", HardwareIdSource::usb_serial_number, std::nullopt},
        {R"({"device_id": "K-3"})", ble, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const json record = json::parse(c.record);
        const ReaderInfo info = ReaderInfo::parse(record);
        const ReaderIdentity id = ReaderIdentity::from_info(record, info, c.device);
        const auto e =
            std::get<DeviceConnectedEvent>(device_connected_event(id, info, c.device, false, 0));
        EXPECT_EQ(e.hardware_id, c.hardware_id) << c.record;
        EXPECT_EQ(e.hardware_id_source, c.source) << c.record;
        EXPECT_EQ(e.mac, c.mac) << c.record;
    }
}

TEST(ConnectionReportWindow, QuickReconnectIsReportedOnce) {
    const ReaderIdentity a = identity_of(R"({"device_id": "K-1", "mac": "AA:BB:CC:DD:EE:01"})");
    const ReaderIdentity a_renamed =
        identity_of(R"({"device_id": "K-1b", "mac": "AA:BB:CC:DD:EE:01"})");
    const ReaderIdentity b = identity_of(R"({"device_id": "K-2"})");

    // One window serves the whole table, so the rows depend on those before them and cannot be
    // reordered.
    ConnectionReportWindow window;
    struct Step {
        const ReaderIdentity* reader;
        double now;
        bool report;
    };
    // A refused call does not restart the 600 seconds. The first reader is reported at 1000 and
    // refused at 1001, 1500 and 1599.9, yet at 1600 it is due, since 1600 - 1000 = 600. At 1700
    // just 100 s have passed since that report. The second reader was reported at 1500, so 1300
    // lies before its last report.
    const Step steps[] = {
        {&a, 1000, true},          {&a, 1001, false},  // a quick reconnect
        {&a_renamed, 1500, false},                     // the same hardware under another id
        {&b, 1500, true},  // told apart by device id when it has no address
        {&b, 1599, false},         {&a, 1599.9, false},
        {&a, 1600, true},                             // 600 s after the last report
        {&a, 1700, false},         {&b, 1300, true},  // the clock went back: not a repeat
    };
    for (const auto& s : steps)
        EXPECT_EQ(window.should_report(*s.reader, s.now), s.report)
            << s.reader->device_id << " at " << s.now;
}

}  // namespace
}  // namespace korvi
