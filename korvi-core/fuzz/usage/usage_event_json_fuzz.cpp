// Arbitrary reader texts in every text field of both usage events: the document is always
// built and written, never a crash, a throw from the writer or a malformed address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korvi/usage/usage_event_json.hpp"

using namespace korvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields are separated by 0x1F; missing ones stay absent.
    std::vector<std::string> fields;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() || fields.empty()) {
        const auto cut = rest.find('\x1f');
        fields.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    auto field = [&](std::size_t i) -> std::optional<std::string> {
        if (i >= fields.size()) return std::nullopt;
        return fields[i];
    };
    double number = 0;
    if (size >= sizeof number) std::memcpy(&number, data, sizeof number);

    UsageContext context;
    context.event_id = field(0).value_or("");
    context.install_id = field(1).value_or("");
    context.os = UsageOs{field(2).value_or(""), field(3), field(4)};

    DeviceConnectedEvent connected;
    connected.device_id = field(5).value_or("");
    connected.mac = field(6);
    connected.ble_address = field(7);
    connected.sensor_serial = field(8);
    connected.sensor_name = field(9);
    connected.time = number;
    connected.transport = static_cast<Transport>(size % 3);
    const UsbDescriptor usb{field(10), field(11)};
    const auto doc = usage_event_json(connected, context, usb);
    (void)doc.dump();
    const auto& mac = doc["device"]["mac"];
    if (mac.is_string() && mac.get<std::string>().size() != 17) std::abort();

    DataSavedEvent saved;
    saved.device_id = field(5);
    saved.duration = number;
    saved.run_started_at = -number;
    (void)usage_event_json(saved, context, std::nullopt).dump();
    return 0;
}
