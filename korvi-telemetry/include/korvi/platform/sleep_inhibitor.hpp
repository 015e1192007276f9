// Keeping the computer from sleeping: a "sleep" inhibitor lock of the login manager.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvi/common/result.hpp"

namespace korvi {

// While this lives the system does not suspend; destroying it releases the lock.
class SleepHold {
  public:
    virtual ~SleepHold() = default;
};

struct SleepInhibitRequest {
    std::string who;  // the application's name
    std::string why;
};

// Asks logind (org.freedesktop.login1.Manager.Inhibit, "sleep", mode "block") for a lock.
// `bus_address` none means the system bus; tests give a private one.
Result<std::unique_ptr<SleepHold>> inhibit_sleep(const SleepInhibitRequest& request,
                                                 const std::optional<std::string>& bus_address);

}  // namespace korvi
