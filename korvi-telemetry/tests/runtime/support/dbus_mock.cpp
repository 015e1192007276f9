/*
 * Runs a python3-dbusmock process on a private bus and talks to it over one connection kept for
 * the object's life. The two factories differ only in the command line and object path they
 * choose; the constructor spawns the process and returns once the bus name is there, so later
 * calls find a service. Queries and added methods go through a short-lived proxy on that
 * connection.
 */
#include "runtime/support/dbus_mock.hpp"

#include <chrono>
#include <stdexcept>

#include <sdbus-c++/sdbus-c++.h>

namespace korvi::test {
namespace {

const std::string kMock = "org.freedesktop.DBus.Mock";

}  // namespace

DbusMock::DbusMock(const PrivateBus& bus, std::vector<std::string> argv, std::string bus_name,
                   std::string path)
    : bus_name_(std::move(bus_name)), path_(std::move(path)) {
    pid_ = spawn_on(bus, argv);
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus.address());
    // python3 starts slowly on a loaded machine.
    if (!wait_for_name(*connection_, bus_name_, std::chrono::seconds(60))) {
        // A constructor that throws gets no destructor call, so the process has to be ended here
        // or it would outlive the failure.
        end_process(pid_);
        throw std::runtime_error("the mock did not come up");
    }
}

// The object path is fixed to the login1 one whatever template is named, and inhibitors() asks
// that object.
std::unique_ptr<DbusMock> DbusMock::from_template(const PrivateBus& bus, const std::string& name,
                                                  const std::string& bus_name) {
    return std::unique_ptr<DbusMock>(
        new DbusMock(bus, {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", name},
                     bus_name, "/org/freedesktop/login1"));
}

std::unique_ptr<DbusMock> DbusMock::bare(const PrivateBus& bus, const std::string& bus_name,
                                         const std::string& path, const std::string& interface) {
    return std::unique_ptr<DbusMock>(new DbusMock(
        bus, {"/usr/bin/python3", "-m", "dbusmock", "--session", bus_name, path, interface},
        bus_name, path));
}

DbusMock::~DbusMock() {
    // Dropped by hand because members are destroyed only after this body, when the process would
    // already be gone.
    connection_.reset();
    end_process(pid_);
}

std::vector<std::string> DbusMock::inhibitors() {
    auto proxy = sdbus::createProxy(*connection_, bus_name_, path_);
    std::vector<sdbus::Struct<std::string, std::string, std::string, std::string, std::uint32_t,
                              std::uint32_t>>
        list;
    proxy->callMethod("ListInhibitors")
        .onInterface("org.freedesktop.login1.Manager")
        .storeResultsTo(list);
    std::vector<std::string> out;
    // The first four fields are joined and the two trailing numbers left out, so a lock reads like
    // "sleep|app|reason|block".
    for (const auto& i : list)
        out.push_back(std::get<0>(i) + "|" + std::get<1>(i) + "|" + std::get<2>(i) + "|" +
                      std::get<3>(i));
    return out;
}

void DbusMock::add_method(const std::string& interface, const std::string& name,
                          const std::string& in_signature) {
    auto proxy = sdbus::createProxy(*connection_, bus_name_, path_);
    proxy->callMethod("AddMethod")
        .onInterface(kMock)
        .withArguments(interface, name, in_signature, std::string(), std::string());
}

std::vector<std::string> DbusMock::calls() {
    auto proxy = sdbus::createProxy(*connection_, bus_name_, path_);
    std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> list;
    proxy->callMethod("GetCalls").onInterface(kMock).storeResultsTo(list);
    std::vector<std::string> out;
    for (const auto& c : list) {
        std::string line = std::get<1>(c);
        for (const auto& arg : std::get<2>(c)) {
            // Only arguments that are string lists reach the line: a call Foo(7, ["a", "b"]) is
            // given as "Foo a b", and the 7 leaves no trace.
            if (arg.containsValueOfType<std::vector<std::string>>())
                for (const auto& s : arg.get<std::vector<std::string>>()) line += " " + s;
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace korvi::test
