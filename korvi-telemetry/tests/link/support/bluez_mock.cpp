#include "link/support/bluez_mock.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

extern char** environ;

namespace korvi::test {
namespace {

using Props = std::map<std::string, sdbus::Variant>;
using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;

const std::string kMock = "org.freedesktop.DBus.Mock";
const std::string kDevice = "org.bluez.Device1";
const std::string kUart = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(null_fd);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

}  // namespace

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

PrivateBus::PrivateBus() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ =
        spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              {}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (line.find('\n') == std::string::npos) {
        end_process(pid_);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    address_ = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
    stop();
}

void PrivateBus::stop() {
    end_process(pid_);
    pid_ = -1;
}

BluezMock::BluezMock(const PrivateBus& bus) {
    pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "bluez5"},
                 {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, -1);
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto daemon = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // python3 starts slowly on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool owned = false;
        daemon->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string("org.bluez"))
            .storeResultsTo(owned);
        if (owned) break;
        if (std::chrono::steady_clock::now() > until) {
            end_process(pid_);
            throw std::runtime_error("the mock BlueZ did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
