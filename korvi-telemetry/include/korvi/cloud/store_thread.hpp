// The "cloud-outbox" thread: turns each sync job into numbered Item files and, for a saved
// recording, its gzip CSV blob, in the account's outbox folder; a job it cannot keep is
// reported to the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "korvi/cloud/sync_state.hpp"
#include "korvi/engine/cloud_types.hpp"
#include "korvi/platform/file_system.hpp"
#include "korvi/runtime/inbox.hpp"

namespace korvi {

namespace store_requests {
struct Job {
    std::string uid;
    std::unique_ptr<SyncJob> job;
};
// Answered once every request sent before it is finished; dropping it answers too.
struct Flush {
    std::shared_ptr<std::promise<void>> done;
};
}  // namespace store_requests
using StoreRequest = std::variant<store_requests::Job, store_requests::Flush>;

// An unbounded FIFO with one reader; it closes when the last sender is gone.
class StoreChannel {
  public:
    bool send(StoreRequest request);
    // The next request, or none once closed and empty.
    std::optional<StoreRequest> receive();
    void add_sender();
    void drop_sender();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<StoreRequest> queue_;
    int senders_ = 0;
    bool receiving_ = true;
    friend struct StoreThreadExit;
};

struct StoreContext {
    std::optional<std::string> outbox;
    FileSystem* fs = &system_file_system();
    // Makes an account folder; the real one creates it owner-only.
    std::function<Status(const std::string&)> make_folder;
    std::shared_ptr<std::atomic<std::uint64_t>> next_seq;
    std::shared_ptr<std::atomic<std::uint32_t>> queued;
    std::shared_ptr<WakeSignal> wake;
    InboxSender inbox;
};

// Writes one job's files; the failure's message when it could not be kept.
Status store_job(StoreContext& context, const std::string& uid, const SyncJob& job);

// The thread's body: returns once the channel is closed and empty.
void sync_store_thread(std::shared_ptr<StoreChannel> channel, StoreContext context);

}  // namespace korvi
