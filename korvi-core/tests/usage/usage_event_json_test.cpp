/*
 * Pins down the JSON document that a usage event turns into. Two fixtures supply a context and a
 * connected reader; the tests change the fields they are about, pass event, context and an
 * optional USB descriptor to usage_event_json, and compare the result. Two tests compare the whole
 * text, so a key added, dropped or renamed fails them. The others take one rule, such as
 * addresses, clipping or rounding, and call the small helpers directly where bad input is easier
 * to show.
 */
#include "korvi/usage/usage_event_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvi {
namespace {

using json = nlohmann::json;

// The OS version has 70 characters, so the whole document test also shows it cut to 64.
UsageContext context() {
    UsageContext c;
    c.event_id = "6f1c2d3e-4a5b-4c6d-8e7f-001122334455";
    c.install_id = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
    c.version = "0.1.0";
    c.platform = "linux";
    c.os_version = "6.1.0";
    c.os = UsageOs{"Debian GNU/Linux", std::string(70, '1'), "x86_64"};
    return c;
}

// reader_type and hardware_type differ, mlx_ir against mlx_ir_smd, so filling reader_type and
// hw_type from one field would fail. No mac is set, which leaves the address to the USB
// descriptor.
DeviceConnectedEvent usb_event() {
    DeviceConnectedEvent e;
    e.device_id = "K-9";
    e.usb_port = "/dev/ttyACM0";
    e.sensor_serial = "KT-1";
    e.sensor_name = "Bench";
    e.reader_type = "mlx_ir";
    e.firmware_version = "1.3.0";
    e.firmware_variant = "ir24";
    e.time = 1714552200.25;
    e.channel_count = 24;
    e.has_led = true;
    e.transport = Transport::usb;
    e.hardware_type = ReaderType::mlx_ir_smd;
    return e;
}

TEST(UsageEventJson, DeviceConnectedDocumentWholeWithSortedKeys) {
    // The serial number has twelve hex digits and so appears twice: unchanged as
    // usb_serial_number, and upper-cased with colons as mac. The event's usb_port has no key in
    // the expected text.
    const json doc =
        usage_event_json(usb_event(), context(), UsbDescriptor{"a1b2c3d4e5f6", "2E8A:000A"});
    EXPECT_EQ(
        doc.dump(),
        R"({"app":{"dev":false,"frozen":false,"os":{"arch":"x86_64","name":"Debian GNU/Linux",)"
        R"("version":")" +
            std::string(64, '1') +
            R"("},"os_version":"6.1.0","platform":"linux","version":"0.1.0"},)"
            R"("connection":{"reconnect":false,"transport":"usb"},)"
            R"("device":{"channel_count":24,"device_id":"K-9","firmware_variant":"ir24","firmware_version":"1.3.0",)"
            R"("has_led":true,"has_peltier":false,"hw_type":"mlx_ir_smd","is_legacy":false,)"
            R"("mac":"A1:B2:C3:D4:E5:F6","mac_source":"usb_descriptor","reader_type":"mlx_ir",)"
            R"("sensor_name":"Bench","sensor_serial":"KT-1","usb_serial_number":"a1b2c3d4e5f6","usb_vid_pid":"2E8A:000A"},)"
            R"("event":"device_connected","event_id":"6f1c2d3e-4a5b-4c6d-8e7f-001122334455",)"
            R"("install_id":"0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3","occurred_at":"2024-05-01T08:30:00.250Z","schema":1})");
}

// The unset device_id and transport come out as Unknown and unknown. The reset os and os_version
// and the unset start of the run stay in the document as null instead of being left out.
TEST(UsageEventJson, DataSavedDocumentWholeWithSortedKeys) {
    DataSavedEvent e;
    e.time = 0;
    e.channel_count = 3;
    e.duration = 12;
    e.scope = SaveScope::channel;
    e.target = SaveTarget::online;
    UsageContext c = context();
    c.os.reset();
    c.os_version.reset();
    const json doc = usage_event_json(e, c, std::nullopt);
    EXPECT_EQ(
        doc.dump(),
        R"({"app":{"dev":false,"frozen":false,"os":null,"os_version":null,"platform":"linux","version":"0.1.0"},)"
        R"("connection":{"transport":"unknown"},"device":{"device_id":"Unknown"},"event":"data_saved",)"
        R"("event_id":"6f1c2d3e-4a5b-4c6d-8e7f-001122334455","install_id":"0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3",)"
        R"("occurred_at":"1970-01-01T00:00:00.000Z","run":{"duration_s":12.0,"started_at":null},)"
        R"("save":{"channel_count":3,"scope":"channel","to":"online"},"schema":1})");
}

TEST(UsageEventJson, HardwareAddressForms) {
    // Dashes and colons are dropped wherever they stand, and exactly twelve hex digits must
    // remain. AA:BB:CC:DD:EE leaves ten, AA::BB:CC:DD:EE:F eleven and AABB:CCDD:EEFF:12 fourteen.
    // AABBCCDDEEFG has the right length, but G is no hex digit.
    const struct {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
        {"AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"},
        {"aabbccddeeff", "AA:BB:CC:DD:EE:FF"},
        {"  AaBbCcDdEeFf \t", "AA:BB:CC:DD:EE:FF"},
        {"aa-bb:cc-dd:ee-ff", "AA:BB:CC:DD:EE:FF"},
        {"AA:BB:CC:DD:EE", std::nullopt},
        {"AABBCCDDEEFG", std::nullopt},
        {"AA::BB:CC:DD:EE:F", std::nullopt},
        {"AABB:CCDD:EEFF:12", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usage_mac_text(c.in), c.out) << c.in;
    // The bytes c3 a9 form one letter and must pass through whole.
    EXPECT_EQ(strip_separators("a-b:c\xc3\xa9-"), "abc\xc3\xa9");
    EXPECT_EQ(chunk_text("abcde", 2), (std::vector<std::string>{"ab", "cd", "e"}));
    EXPECT_TRUE(chunk_text("", 2).empty());
}

// Which address becomes "mac", and from where, for each transport.
TEST(UsageEventJson, MacSourceRules) {
    // An address reported by the firmware wins if it parses; otherwise ble uses its own address
    // and usb the serial number. A BLE address is lowered by two as one 48-bit number: a last byte
    // of 02 becomes 00, and 00:00:00:00:00:01 wraps round to FF:FF:FF:FF:FF:FF. A simulated reader
    // gets no address even when both fallbacks are present.
    const struct {
        Transport transport;
        std::optional<std::string> reported;
        std::optional<std::string> ble;
        std::optional<std::string> usb_serial;
        json mac;
        json source;
    } cases[] = {
        {Transport::ble, std::nullopt, "00:00:00:00:00:01", std::nullopt, "FF:FF:FF:FF:FF:FF",
         "ble_address"},
        {Transport::ble, std::nullopt, "AA:BB:CC:DD:EE:02", std::nullopt, "AA:BB:CC:DD:EE:00",
         "ble_address"},
        {Transport::ble, "11-22-33-44-55-66", "AA:BB:CC:DD:EE:02", std::nullopt,
         "11:22:33:44:55:66", "firmware"},
        {Transport::usb, "112233445566", std::nullopt, "AABBCCDDEEFF", "11:22:33:44:55:66",
         "firmware"},
        {Transport::usb, "not a mac", std::nullopt, "aabbccddeeff", "AA:BB:CC:DD:EE:FF",
         "usb_descriptor"},
        {Transport::usb, std::nullopt, std::nullopt, "E6614103E7", nullptr, nullptr},
        {Transport::ble, std::nullopt, "junk", std::nullopt, nullptr, nullptr},
        {Transport::sim, std::nullopt, "AA:BB:CC:DD:EE:02", "AABBCCDDEEFF", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        DeviceConnectedEvent e = usb_event();
        e.transport = c.transport;
        e.mac = c.reported;
        e.ble_address = c.ble;
        std::optional<UsbDescriptor> usb;
        if (c.usb_serial) usb = UsbDescriptor{c.usb_serial, std::nullopt};
        const json doc = usage_event_json(e, context(), usb);
        // doc is const, and operator[] on a const json needs the key to exist, so mac and
        // mac_source must be there as null when no address is found.
        EXPECT_EQ(doc["device"]["mac"], c.mac) << doc["device"].dump();
        EXPECT_EQ(doc["device"]["mac_source"], c.source) << doc["device"].dump();
    }
}

TEST(UsageEventJson, TextFieldsAreTrimmedAndClipped) {
    // Absent and blank text both become Unknown here, while usage_clip below keeps them apart as
    // nullopt and an empty string. The bytes e2 80 83 are an em space, so trimming reaches beyond
    // ASCII blanks.
    EXPECT_EQ(usage_text_field(std::nullopt), "Unknown");
    EXPECT_EQ(usage_text_field(""), "Unknown");
    EXPECT_EQ(usage_text_field(" \t\xe2\x80\x83 "), "Unknown");
    EXPECT_EQ(usage_text_field(std::string(70, 'a')), std::string(64, 'a'));
    EXPECT_EQ(usage_clip("   ", 64), "");
    EXPECT_EQ(usage_clip(std::nullopt, 64), std::nullopt);
    // A character outside the Basic Multilingual Plane counts two units and is never split.
    EXPECT_EQ(usage_clip("ab\xf0\x9f\x98\x80"
                         "c",
                         3),
              "ab");
    // a and b take two units and the emoji two more, so a limit of 4 just fits it and drops the c.
    EXPECT_EQ(usage_clip("ab\xf0\x9f\x98\x80"
                         "c",
                         4),
              "ab\xf0\x9f\x98\x80");
    // Bytes that are not UTF-8 are repaired, so the document can always be written.
    EXPECT_EQ(usage_clip("a\xff", 64), "a\xef\xbf\xbd");

    DeviceConnectedEvent e = usb_event();
    e.sensor_serial = "    ";
    e.sensor_name = std::string(130, 'n');
    e.device_id = std::string(70, 'd') + "\xff";
    e.firmware_version.reset();
    const json doc = usage_event_json(e, context(), std::nullopt);
    EXPECT_EQ(doc["device"]["sensor_serial"], "");
    EXPECT_EQ(doc["device"]["sensor_name"], std::string(128, 'n'));
    EXPECT_EQ(doc["device"]["device_id"], std::string(64, 'd'));
    EXPECT_TRUE(doc["device"]["firmware_version"].is_null());
    EXPECT_TRUE(doc["device"]["usb_serial_number"].is_null());
    // dump throws on text that is not UTF-8, so a raw byte left in a field would show here.
    EXPECT_NO_THROW((void)doc.dump());
}

TEST(UsageEventJson, TimesAndDurations) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Times are rounded to whole milliseconds: 1.0005 s is 1000.5 ms and gives 1001. Negative
    // times count back from 1970. NaN, infinity and values far past the calendar, such as 1e300,
    // fall back to the epoch.
    EXPECT_EQ(usage_time_text(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(usage_time_text(nan), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(usage_time_text(1.0005), "1970-01-01T00:00:01.001Z");
    EXPECT_EQ(usage_time_text(-0.001), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(usage_time_text(1714552200.25), "2024-05-01T08:30:00.250Z");
    EXPECT_EQ(usage_time_text(951782400), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(usage_time_text(1e300), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(usage_time_text(-inf), "1970-01-01T00:00:00.000Z");

    // Negative and NaN become 0, and infinity becomes null. 1e308 is finite, but a thousand times
    // it is beyond a double, and it is null as well.
    const struct {
        double in;
        json out;
    } durations[] = {{-5, 0.0},  {1.23456, 1.235}, {inf, nullptr},
                     {nan, 0.0}, {12, 12.0},       {1e308, nullptr}};
    for (const auto& d : durations) {
        DataSavedEvent e;
        e.duration = d.in;
        e.run_started_at = 1.0005;
        const json doc = usage_event_json(e, context(), std::nullopt);
        EXPECT_EQ(doc["run"]["duration_s"], d.out) << d.in;
        EXPECT_EQ(doc["run"]["started_at"], "1970-01-01T00:00:01.001Z");
    }
    // The JSON library compares 12 and 12.0 as equal, so the table above cannot tell them apart.
    // The written text can.
    DataSavedEvent whole;
    whole.duration = 12;
    EXPECT_NE(usage_event_json(whole, context(), std::nullopt).dump().find("\"duration_s\":12.0"),
              std::string::npos);
}

TEST(UsageEventJson, DevFlag) {
    DataSavedEvent saved;
    EXPECT_EQ(usage_event_json(saved, context(), std::nullopt)["app"]["dev"], false);
    saved.transport = Transport::sim;
    EXPECT_EQ(usage_event_json(saved, context(), std::nullopt)["app"]["dev"], true);
    saved.transport = Transport::ble;
    UsageContext dev = context();
    dev.dev = true;
    EXPECT_EQ(usage_event_json(saved, dev, std::nullopt)["app"]["dev"], true);
    DeviceConnectedEvent sim = usb_event();
    sim.transport = Transport::sim;
    EXPECT_EQ(usage_event_json(sim, context(), std::nullopt)["app"]["dev"], true);
}

// The library's default object keeps its keys sorted, so iteration yields this order. run and save
// belong to the saved event; the connected document has neither.
TEST(UsageEventJson, TopLevelKeysInOrder) {
    DataSavedEvent e;
    std::vector<std::string> keys;
    const json doc = usage_event_json(e, context(), std::nullopt);
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app", "connection", "device", "event", "event_id",
                                        "install_id", "occurred_at", "run", "save", "schema"}));
}

}  // namespace
}  // namespace korvi
