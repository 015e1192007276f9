// The usage outbox: one JSON file per event, numbered in the order of recording, written by
// the "usage-outbox" thread and delivered oldest first by the sender with back-off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvi/analytics/usage_policy.hpp"
#include "korvi/common/result.hpp"
#include "korvi/http/http_client.hpp"
#include "korvi/link/serial_port.hpp"
#include "korvi/usage/usage_event.hpp"
#include "korvi/usage/usage_event_json.hpp"

namespace korvi {

struct OutboxEntry {
    std::filesystem::path path;
    std::uint64_t number = 0;
};

// "{:016}.json".
std::string usage_outbox_name(std::uint64_t number);
// The number of an entry's file name: extension exactly ".json", the stem an unsigned decimal
// with an optional "+".
std::optional<std::uint64_t> usage_outbox_number(const std::string& file_name);
// The entries sorted by path text, oldest first; an unreadable folder lists as empty.
std::vector<OutboxEntry> list_usage_outbox(const std::filesystem::path& outbox);

// A notification with one stored permit: a raise while nobody waits ends the next wait.
class UsageWakeSignal {
  public:
    void raise();
    // Until raised or `limit` passed; true when raised. Stop() ends every wait at once.
    bool wait_for(std::chrono::duration<double> limit);
    void wait();
    void stop();
    bool stopped() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool permit_ = false;
    bool stopped_ = false;
};

namespace usage_requests {
struct Event {
    std::unique_ptr<UsageEvent> event;
};
struct SetEnabled {
    bool enabled = false;
};
// Answered once every request sent before it has been handled.
struct Flush {
    std::shared_ptr<std::promise<void>> done;
};
}  // namespace usage_requests
using UsageRequest =
    std::variant<usage_requests::Event, usage_requests::SetEnabled, usage_requests::Flush>;

// The thread's request queue; unbounded, never blocks a sender.
class UsageQueue {
  public:
    bool send(UsageRequest request);
    // The next request; none once closed and drained.
    std::optional<UsageRequest> receive();
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UsageRequest> queue_;
    bool closed_ = false;
};

using PortLister = std::function<Result<std::vector<SerialPortInfo>>()>;

// The USB facts of the serial port named `port`, if the system lists it as a USB port.
std::optional<UsbDescriptor> usb_descriptor_of(const std::string& port, const PortLister& list);

// What the "usage-outbox" thread works with; it alone writes the outbox and the settings.
struct UsageOutboxState {
    std::filesystem::path folder;  // holds settings.json
    std::filesystem::path outbox;
    UsageSettings settings;
    UsageContext context;  // event_id is made afresh per event
    std::shared_ptr<std::atomic<bool>> enabled;
    std::shared_ptr<UsageWakeSignal> wake;
    PortLister list_ports = list_serial_ports;
    std::size_t cap = 200;
};

// The thread's body: handles requests in order until the queue closes.
void usage_outbox_thread(UsageQueue& queue, UsageOutboxState state);

struct UsageSenderTimings {
    double first_delay_seconds = 5;
    double max_delay_seconds = 600;
    double request_timeout_seconds = 10;
};

// The sender's body: posts the oldest entry while sharing is on, backs off on failures, and
// sleeps until woken when the outbox is empty. Ends once the signal is stopped.
void usage_sender(const http::HttpClient& client, const std::string& endpoint,
                  const std::filesystem::path& outbox, const std::atomic<bool>& enabled,
                  UsageWakeSignal& wake, UsageSenderTimings timings,
                  const std::atomic<bool>& cancel);

// The context that every event of this run shares: version, platform and operating system.
UsageContext usage_context(const std::string& install_id, const EnvLookup& env = process_env);

}  // namespace korvi
