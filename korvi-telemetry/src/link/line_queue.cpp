#include "korvi/link/line_queue.hpp"

#include <deque>
#include <mutex>

namespace korvi {
namespace detail {

struct LineQueueState {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::function<void()> ready;

    // Hands out the waiting callback, if any; called with the mutex held.
    std::function<void()> take_ready() { return std::exchange(ready, nullptr); }
};

}  // namespace detail

std::pair<LineSender, LineReceiver> make_line_queue() {
    auto state = std::make_shared<detail::LineQueueState>();
    return {LineSender(state), LineReceiver(state)};
}

LineSender& LineSender::operator=(LineSender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

LineSender::~LineSender() {
    close();
}

void LineSender::close() {
    if (!state_) return;
    std::function<void()> ready;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        ready = state_->take_ready();
    }
    state_.reset();
    if (ready) ready();
}

bool LineSender::push(std::string line) {
    if (!state_) return false;
    std::function<void()> ready;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->lines.push_back(std::move(line));
        ready = state_->take_ready();
    }
    if (ready) ready();
    return true;
}

LineReceiver& LineReceiver::operator=(LineReceiver&& other) noexcept {
    if (this != &other) {
        detach();
        state_ = std::move(other.state_);
    }
    return *this;
}

LineReceiver::~LineReceiver() {
    detach();
}

void LineReceiver::detach() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->lines.clear();
        state_->ready = nullptr;
    }
    state_.reset();
}

LineReceiver::Pop LineReceiver::try_pop(std::string& out) {
    if (!state_) return Pop::closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->lines.empty()) {
        out = std::move(state_->lines.front());
        state_->lines.pop_front();
        return Pop::line;
    }
    return state_->sender_alive ? Pop::empty : Pop::closed;
}

void LineReceiver::on_ready(std::function<void()> ready) {
    if (!state_) {
        ready();
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->lines.empty() && state_->sender_alive) {
            state_->ready = std::move(ready);
            return;
        }
        state_->ready = nullptr;
    }
    ready();
}

}  // namespace korvi
