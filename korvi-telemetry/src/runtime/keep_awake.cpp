#include "korvi/runtime/keep_awake.hpp"

#include <iostream>
#include <system_error>
#include <thread>

#include "korvi/runtime/threads.hpp"

namespace korvi {
namespace {

void keep_awake_thread(std::shared_ptr<detail::KeepAwakeQueue> queue, TakeSleepHold take) {
    std::unique_ptr<SleepHold> hold;
    for (;;) {
        bool awake = false;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return !queue->requests.empty() || queue->closed; });
            if (queue->requests.empty()) break;  // closed and drained
            awake = queue->requests.front();
            queue->requests.pop_front();
        }
        if (awake && !hold) {
            auto taken = take();
            if (taken)
                hold = std::move(*taken);
            else
                std::cerr << "Couldn't keep the computer awake: " << taken.error() << '\n';
        } else if (!awake) {
            hold.reset();
        }
    }
    hold.reset();
}

}  // namespace

KeepAwake& KeepAwake::operator=(KeepAwake&& other) noexcept {
    if (this != &other) {
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

KeepAwake::~KeepAwake() {
    close();
}

void KeepAwake::request(bool awake) {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed) return;
        queue_->requests.push_back(awake);
    }
    queue_->ready.notify_one();
}

void KeepAwake::close() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
    }
    queue_->ready.notify_one();
    queue_.reset();
}

KeepAwake start_keep_awake(TakeSleepHold take) {
    auto queue = std::make_shared<detail::KeepAwakeQueue>();
    auto started = spawn_named_thread(kKeepAwakeThread, [queue, take = std::move(take)]() mutable {
        keep_awake_thread(std::move(queue), std::move(take));
    });
    if (!started) {
        std::cerr << "Couldn't keep the computer awake: " << started.error() << '\n';
        // Requests on this sender go nowhere.
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
    }
    return KeepAwake(queue);
}

TakeSleepHold logind_sleep_hold(std::optional<std::string> bus_address) {
    return [bus_address = std::move(bus_address)] {
        return inhibit_sleep({kKeepAwakeApplication, kKeepAwakeReason}, bus_address);
    };
}

}  // namespace korvi
