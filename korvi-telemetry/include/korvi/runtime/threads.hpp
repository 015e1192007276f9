// The program's named worker threads: each is started detached, fed through its own queue,
// and runs one service body until that returns.
#pragma once

#include <functional>
#include <string>

#include "korvi/common/result.hpp"

namespace korvi {

inline constexpr const char* kKeepAwakeThread = "keep-awake";
inline constexpr const char* kCloudOutboxThread = "cloud-outbox";
inline constexpr const char* kUsageOutboxThread = "usage-outbox";

// Starts `body` on a new detached thread with the given name (default stack size). Fails
// only when the system refuses a thread.
Status spawn_named_thread(const std::string& name, std::function<void()> body);

}  // namespace korvi
