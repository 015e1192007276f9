#include "runtime/support/dbus_mock.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

extern char** environ;

namespace korvi::test {
namespace {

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

const std::string kMock = "org.freedesktop.DBus.Mock";

}  // namespace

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
    end_process(pid_);
}

DbusMock::DbusMock(const PrivateBus& bus, std::vector<std::string> argv, std::string bus_name,
                   std::string path)
    : bus_name_(std::move(bus_name)), path_(std::move(path)) {
    pid_ = spawn(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}, -1);
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto daemon = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    // python3 starts slowly on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool owned = false;
        daemon->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(bus_name_)
            .storeResultsTo(owned);
        if (owned) break;
        if (std::chrono::steady_clock::now() > until) {
            end_process(pid_);
            throw std::runtime_error("the mock did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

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
            if (arg.containsValueOfType<std::vector<std::string>>())
                for (const auto& s : arg.get<std::vector<std::string>>()) line += " " + s;
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace korvi::test
