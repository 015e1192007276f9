#include "korvi/platform/sleep_inhibitor.hpp"

#include <sdbus-c++/sdbus-c++.h>

namespace korvi {
namespace {

// The lock is the file descriptor logind handed out; closing it ends the inhibition.
class LogindHold final : public SleepHold {
  public:
    explicit LogindHold(sdbus::UnixFd fd) : fd_(std::move(fd)) {}

  private:
    sdbus::UnixFd fd_;
};

}  // namespace

Result<std::unique_ptr<SleepHold>> inhibit_sleep(const SleepInhibitRequest& request,
                                                 const std::optional<std::string>& bus_address) {
    try {
        auto connection = bus_address ? sdbus::createSessionBusConnectionWithAddress(*bus_address)
                                      : sdbus::createSystemBusConnection();
        auto proxy =
            sdbus::createProxy(*connection, "org.freedesktop.login1", "/org/freedesktop/login1");
        sdbus::UnixFd fd;
        proxy->callMethod("Inhibit")
            .onInterface("org.freedesktop.login1.Manager")
            .withTimeout(std::chrono::seconds(5))
            .withArguments(std::string("sleep"), request.who, request.why, std::string("block"))
            .storeResultsTo(fd);
        if (!fd.isValid()) return error("the login manager gave no lock");
        return std::unique_ptr<SleepHold>(std::make_unique<LogindHold>(std::move(fd)));
    } catch (const sdbus::Error& e) {
        return error(e.getMessage());
    }
}

}  // namespace korvi
