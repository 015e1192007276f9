// A private D-Bus with a mock BlueZ on it: the peer of the Bluetooth LE tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/private_bus.hpp"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace korvi::test {

// How a mock reader answers Connect.
enum class ConnectBehaviour { accept, refuse, hang };

struct MockReader {
    std::string address;
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> manufacturer;  // under 0xFFFF
    bool uart = true;                                       // advertises the UART service
    ConnectBehaviour connect = ConnectBehaviour::accept;
    bool in_range = true;  // heard by the adapter now (it has an RSSI), not merely remembered
};

// python3-dbusmock's BlueZ template on a private bus, with readers added as D-Bus objects.
class BluezMock {
  public:
    explicit BluezMock(const PrivateBus& bus);
    ~BluezMock();

    void add_adapter(const std::string& name = "hci0");
    // Adds a device under hci0; returns its object path.
    std::string add_reader(const MockReader& reader);
    // Adds the UART service and the characteristics asked for. Writes whose 1-based number is
    // in `failing_writes` are refused.
    void add_uart(const std::string& device, bool rx = true, bool tx = true,
                  std::vector<int> failing_writes = {});

    static std::string rx_path(const std::string& device) {
        return device + "/service0010/char0011";
    }
    static std::string tx_path(const std::string& device) {
        return device + "/service0010/char0013";
    }

    // The reader notifies on TX.
    void notify(const std::string& device, const std::string& bytes);
    // The reader goes out of range.
    void drop_connection(const std::string& device);
    // The device drops off without BlueZ saying so in a signal.
    void drop_silently(const std::string& device);
    // bluetoothd goes away.
    void stop();
    // The reader starts to advertise a name.
    void set_name(const std::string& device, const std::string& name);

    // The bytes of every WriteValue on RX so far (refused ones included), and the "type" option of
    // each.
    std::vector<std::string> writes(const std::string& device);
    std::vector<std::string> write_types(const std::string& device);
    // How often `method` was called on the object at `path`.
    std::size_t calls(const std::string& path, const std::string& method);
    // The UUIDs of the last discovery filter set on hci0.
    std::vector<std::string> filter_uuids();

  private:
    std::unique_ptr<sdbus::IProxy> proxy(const std::string& path);
    std::unique_ptr<sdbus::IConnection> connection_;
    pid_t pid_ = -1;
};

}  // namespace korvi::test
