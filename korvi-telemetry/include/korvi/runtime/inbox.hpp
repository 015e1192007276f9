// The runtime's inbox: an unbounded multi-producer queue of `Msg` with one reader, the
// runtime task. Senders never wait; once the receiver is gone the inbox is closed, every
// send fails and what was still queued is dropped (its replies answer "channel closed").
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "korvi/engine/cloud_types.hpp"
#include "korvi/engine/events.hpp"
#include "korvi/engine/view.hpp"
#include "korvi/readings/series.hpp"
#include "korvi/runtime/reply.hpp"

namespace korvi {

namespace msgs {
// An engine event with its sender's wall-clock time.
struct Event {
    EngineEvent event;
    double at = 0;
};
struct Series {
    SeriesQuery query;
    Reply<SeriesReply> reply;
};
struct Snapshot {
    Reply<View> reply;
};
struct Projects {
    Reply<std::optional<std::vector<ProjectSummary>>> reply;
};
// A native menu click: republish with the menu memo forgotten.
struct MenuRefresh {};
}  // namespace msgs

using Msg =
    std::variant<msgs::Event, msgs::Series, msgs::Snapshot, msgs::Projects, msgs::MenuRefresh>;

namespace detail {
struct InboxState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Msg> queue;
    bool closed = false;
};
}  // namespace detail

class InboxReceiver;

// Cheap to copy; every copy feeds the same inbox. Callable from any thread.
class InboxSender {
  public:
    InboxSender() = default;

    // Queues the message; false (and the message dropped) once the inbox is closed or when
    // this sender was never connected.
    bool send(Msg msg) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return false;
            state_->queue.push_back(std::move(msg));
        }
        state_->ready.notify_one();
        return true;
    }

    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

  private:
    friend std::pair<InboxSender, InboxReceiver> make_inbox();
    explicit InboxSender(std::shared_ptr<detail::InboxState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::InboxState> state_;
};

// The runtime task's end. Destroying it closes the inbox.
class InboxReceiver {
  public:
    InboxReceiver() = default;
    InboxReceiver(InboxReceiver&&) noexcept = default;
    InboxReceiver& operator=(InboxReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    InboxReceiver(const InboxReceiver&) = delete;
    InboxReceiver& operator=(const InboxReceiver&) = delete;
    ~InboxReceiver() { close(); }

    // The next message, waiting at most until `deadline`; none when the deadline passed.
    template <class Clock, class Duration>
    std::optional<Msg> pop_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty(); }))
            return std::nullopt;
        Msg msg = std::move(state_->queue.front());
        state_->queue.pop_front();
        return msg;
    }

    std::optional<Msg> try_pop() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        Msg msg = std::move(state_->queue.front());
        state_->queue.pop_front();
        return msg;
    }

    // Closes the inbox at once; queued messages are dropped outside the lock, so their
    // replies may call back into senders.
    void close() {
        if (!state_) return;
        std::deque<Msg> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

  private:
    friend std::pair<InboxSender, InboxReceiver> make_inbox();
    explicit InboxReceiver(std::shared_ptr<detail::InboxState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::InboxState> state_;
};

inline std::pair<InboxSender, InboxReceiver> make_inbox() {
    auto state = std::make_shared<detail::InboxState>();
    return {InboxSender(state), InboxReceiver(state)};
}

// Seconds since the Unix epoch from the system clock; 0 for a clock before 1970.
double wall_clock_now();

// Stamps the event with the wall clock and queues it; dropped silently once closed.
void send_event(const InboxSender& inbox, EngineEvent event);

// Stamps the command and queues it as an engine event; false once the inbox is closed.
bool send_command(const InboxSender& inbox, Command command);

}  // namespace korvi
