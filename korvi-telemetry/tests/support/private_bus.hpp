// A session bus of our own for the tests that talk D-Bus, and the child processes on it
// (python3-dbusmock services), so no test ever reaches the machine's own buses.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sdbus {
class IConnection;
}

namespace korvi::test {

// A dbus-daemon of our own, stopped when this goes.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }
    // The bus daemon goes away, with every connection on it.
    void stop();

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// Starts argv[0] with stdin and stderr on /dev/null, stdout on `stdout_fd` (or /dev/null when
// negative) and the environment of this process without its session bus, plus `extra_env`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
            int stdout_fd = -1);

// Starts argv[0] on `bus` as its session bus.
pid_t spawn_on(const PrivateBus& bus, const std::vector<std::string>& argv);

// SIGTERM, then SIGKILL after two seconds; reaps the child. Does nothing for pid ≤ 0.
void end_process(pid_t pid);

// Waits until `name` has an owner on the connection's bus; false after `limit`.
bool wait_for_name(sdbus::IConnection& connection, const std::string& name,
                   std::chrono::seconds limit);

}  // namespace korvi::test
