// A private session bus of our own with python3-dbusmock services on it, all stopped when
// these objects go.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/private_bus.hpp"

namespace sdbus {
class IConnection;
}

namespace korvi::test {

// python3-dbusmock on the bus: a template ("logind") or a bare object to add methods to.
class DbusMock {
  public:
    static std::unique_ptr<DbusMock> from_template(const PrivateBus& bus, const std::string& name,
                                                   const std::string& bus_name);
    // A bare mock object at `path` with interface `interface` under `bus_name`.
    static std::unique_ptr<DbusMock> bare(const PrivateBus& bus, const std::string& bus_name,
                                          const std::string& path, const std::string& interface);
    ~DbusMock();

    // The logind template's inhibitors as "what|who|why|mode".
    std::vector<std::string> inhibitors();
    // Adds a method that does nothing; its calls are recorded.
    void add_method(const std::string& interface, const std::string& name,
                    const std::string& in_signature);
    // The recorded calls' method names.
    std::vector<std::string> calls();

  private:
    DbusMock(const PrivateBus& bus, std::vector<std::string> argv, std::string bus_name,
             std::string path);
    pid_t pid_ = -1;
    std::string bus_name_;
    std::string path_;
    std::unique_ptr<sdbus::IConnection> connection_;
};

}  // namespace korvi::test
