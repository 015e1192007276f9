#include "link/support/bluez_mock.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

namespace korvi::test {
namespace {

using Props = std::map<std::string, sdbus::Variant>;
using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;

const std::string kMock = "org.freedesktop.DBus.Mock";
const std::string kDevice = "org.bluez.Device1";
const std::string kUart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";

}  // namespace

BluezMock::BluezMock(const PrivateBus& bus) {
    pid_ =
        spawn_on(bus, {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "bluez5"});
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus.address());
    // python3 starts slowly on a loaded machine.
    if (!wait_for_name(*connection_, "org.bluez", std::chrono::seconds(60))) {
        end_process(pid_);
        throw std::runtime_error("the mock BlueZ did not come up");
    }
}

BluezMock::~BluezMock() {
    connection_.reset();
    stop();
}

void BluezMock::stop() {
    end_process(pid_);
    pid_ = -1;
}

std::unique_ptr<sdbus::IProxy> BluezMock::proxy(const std::string& path) {
    return sdbus::createProxy(*connection_, "org.bluez", path);
}

void BluezMock::add_adapter(const std::string& name) {
    std::string path;
    proxy("/")
        ->callMethod("AddAdapter")
        .onInterface("org.bluez.Mock")
        .withArguments(name, std::string("korvi-test"))
        .storeResultsTo(path);
}

std::string BluezMock::add_reader(const MockReader& reader) {
    std::string id = reader.address;
    for (auto& c : id)
        if (c == ':') c = '_';
    const std::string path = "/org/bluez/hci0/dev_" + id;
    Props props{
        {"Address", sdbus::Variant(reader.address)},
        {"AddressType", sdbus::Variant(std::string("random"))},
        {"Alias", sdbus::Variant(reader.name.value_or(reader.address))},
        {"Adapter", sdbus::Variant(sdbus::ObjectPath("/org/bluez/hci0"))},
        {"Connected", sdbus::Variant(false)},
        {"ServicesResolved", sdbus::Variant(false)},
        {"Paired", sdbus::Variant(false)},
        {"UUIDs",
         sdbus::Variant(reader.uart
                            ? std::vector<std::string>{"00001800-0000-1000-8000-00805f9b34fb",
                                                       "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"}
                            : std::vector<std::string>{"0000180f-0000-1000-8000-00805f9b34fb"})},
    };
    if (reader.name) props["Name"] = sdbus::Variant(*reader.name);
    if (reader.in_range) props["RSSI"] = sdbus::Variant(std::int16_t{-60});
    if (reader.manufacturer) {
        std::map<std::uint16_t, sdbus::Variant> data{
            {0xFFFF, sdbus::Variant(*reader.manufacturer)},
            {0x0059, sdbus::Variant(std::vector<std::uint8_t>{1, 2})}};
        props["ManufacturerData"] = sdbus::Variant(data);
    }
    auto emit_connected = [](const std::string& value) {
        return "self.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', "
               "'sa{sv}as', "
               "['org.bluez.Device1', {'Connected': dbus.Boolean(" +
               value + ", variant_level=1)}, []])\n";
    };
    std::string connect;
    switch (reader.connect) {
        case ConnectBehaviour::accept:
            connect =
                "self.props['org.bluez.Device1']['Connected'] = dbus.Boolean(True, "
                "variant_level=1)\n"
                "self.props['org.bluez.Device1']['ServicesResolved'] = dbus.Boolean(True, "
                "variant_level=1)\n" +
                emit_connected("True");
            break;
        case ConnectBehaviour::refuse:
            connect =
                "raise dbus.exceptions.DBusException('Page Timeout', "
                "name='org.bluez.Error.Failed')\n";
            break;
        case ConnectBehaviour::hang:
            connect = "import time\ntime.sleep(2)\n";
            break;
    }
    const std::string disconnect =
        "self.props['org.bluez.Device1']['Connected'] = dbus.Boolean(False, variant_level=1)\n" +
        emit_connected("False");
    std::vector<Method> methods{
        {"Connect", "", "", connect},
        {"Disconnect", "", "", disconnect},
        {"DropSilently", "", "",
         "self.props['org.bluez.Device1']['Connected'] = dbus.Boolean(False, variant_level=1)\n"}};
    proxy("/")
        ->callMethod("AddObject")
        .onInterface(kMock)
        .withArguments(path, kDevice, props, methods);
    return path;
}

void BluezMock::add_uart(const std::string& device, bool rx, bool tx,
                         std::vector<int> failing_writes) {
    const std::string service = device + "/service0010";
    Props service_props{{"UUID", sdbus::Variant(kUart)},
                        {"Primary", sdbus::Variant(true)},
                        {"Device", sdbus::Variant(sdbus::ObjectPath(device))}};
    proxy("/")
        ->callMethod("AddObject")
        .onInterface(kMock)
        .withArguments(service, std::string("org.bluez.GattService1"), service_props,
                       std::vector<Method>{});
    if (rx) {
        std::string fails = "[";
        for (int n : failing_writes) fails += std::to_string(n) + ",";
        fails += "]";
        const std::string write =
            "self.write_count = getattr(self, 'write_count', 0) + 1\n"
            "if self.write_count in " +
            fails +
            ":\n"
            "    raise dbus.exceptions.DBusException('Operation failed with ATT error: 0x0e', "
            "name='org.bluez.Error.Failed')\n";
        Props props{
            {"UUID", sdbus::Variant(std::string("6e400002-b5a3-f393-e0a9-e50e24dcca9e"))},
            {"Service", sdbus::Variant(sdbus::ObjectPath(service))},
            {"Flags", sdbus::Variant(std::vector<std::string>{"write", "write-without-response"})},
            {"Value", sdbus::Variant(std::vector<std::uint8_t>{})}};
        proxy("/")
            ->callMethod("AddObject")
            .onInterface(kMock)
            .withArguments(rx_path(device), std::string("org.bluez.GattCharacteristic1"), props,
                           std::vector<Method>{{"WriteValue", "aya{sv}", "", write}});
    }
    if (tx) {
        Props props{{"UUID", sdbus::Variant(std::string("6e400003-b5a3-f393-e0a9-e50e24dcca9e"))},
                    {"Service", sdbus::Variant(sdbus::ObjectPath(service))},
                    {"Flags", sdbus::Variant(std::vector<std::string>{"notify"})},
                    {"Notifying", sdbus::Variant(false)},
                    {"Value", sdbus::Variant(std::vector<std::uint8_t>{})}};
        proxy("/")
            ->callMethod("AddObject")
            .onInterface(kMock)
            .withArguments(
                tx_path(device), std::string("org.bluez.GattCharacteristic1"), props,
                std::vector<Method>{{"StartNotify", "", "",
                                     "self.props['org.bluez.GattCharacteristic1']['Notifying'] = "
                                     "dbus.Boolean(True, variant_level=1)\n"},
                                    {"StopNotify", "", "",
                                     "self.props['org.bluez.GattCharacteristic1']['Notifying'] = "
                                     "dbus.Boolean(False, variant_level=1)\n"}});
    }
}

void BluezMock::notify(const std::string& device, const std::string& bytes) {
    Props changed{{"Value", sdbus::Variant(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))}};
    std::vector<sdbus::Variant> args{sdbus::Variant(std::string("org.bluez.GattCharacteristic1")),
                                     sdbus::Variant(changed),
                                     sdbus::Variant(std::vector<std::string>{})};
    proxy(tx_path(device))
        ->callMethod("EmitSignal")
        .onInterface(kMock)
        .withArguments(std::string("org.freedesktop.DBus.Properties"),
                       std::string("PropertiesChanged"), std::string("sa{sv}as"), args);
}

void BluezMock::drop_connection(const std::string& device) {
    Props changed{{"Connected", sdbus::Variant(false)}};
    proxy(device)
        ->callMethod("UpdateProperties")
        .onInterface(kMock)
        .withArguments(kDevice, changed);
}

void BluezMock::drop_silently(const std::string& device) {
    proxy(device)->callMethod("DropSilently").onInterface(kDevice);
}

void BluezMock::set_name(const std::string& device, const std::string& name) {
    proxy(device)
        ->callMethod("AddProperty")
        .onInterface(kMock)
        .withArguments(kDevice, std::string("Name"), sdbus::Variant(name));
}

namespace {
using Call = sdbus::Struct<std::uint64_t, std::vector<sdbus::Variant>>;
}

std::vector<std::string> BluezMock::writes(const std::string& device) {
    std::vector<Call> calls;
    proxy(rx_path(device))
        ->callMethod("GetMethodCalls")
        .onInterface(kMock)
        .withArguments(std::string("WriteValue"))
        .storeResultsTo(calls);
    std::vector<std::string> out;
    for (const auto& call : calls) {
        const auto bytes = std::get<1>(call).at(0).get<std::vector<std::uint8_t>>();
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<std::string> BluezMock::write_types(const std::string& device) {
    std::vector<Call> calls;
    proxy(rx_path(device))
        ->callMethod("GetMethodCalls")
        .onInterface(kMock)
        .withArguments(std::string("WriteValue"))
        .storeResultsTo(calls);
    std::vector<std::string> out;
    for (const auto& call : calls) {
        const auto options = std::get<1>(call).at(1).get<std::map<std::string, sdbus::Variant>>();
        auto it = options.find("type");
        out.push_back(it == options.end() ? "" : it->second.get<std::string>());
    }
    return out;
}

std::size_t BluezMock::calls(const std::string& path, const std::string& method) {
    std::vector<Call> calls;
    proxy(path)
        ->callMethod("GetMethodCalls")
        .onInterface(kMock)
        .withArguments(method)
        .storeResultsTo(calls);
    return calls.size();
}

std::vector<std::string> BluezMock::filter_uuids() {
    std::vector<Call> calls;
    proxy("/org/bluez/hci0")
        ->callMethod("GetMethodCalls")
        .onInterface(kMock)
        .withArguments(std::string("SetDiscoveryFilter"))
        .storeResultsTo(calls);
    if (calls.empty()) return {};
    const auto filter =
        std::get<1>(calls.back()).at(0).get<std::map<std::string, sdbus::Variant>>();
    auto it = filter.find("UUIDs");
    if (it == filter.end()) return {};
    return it->second.get<std::vector<std::string>>();
}

}  // namespace korvi::test
