/*
 * Records what the runtime asks of its shell and lets a test on another thread wait for it. Calls
 * are stored under one mutex, and those for events, exit and fatal errors then wake the waiters;
 * menu calls wake nobody. The getters hand out copies made under the lock, so a test can read them
 * while the runtime goes on.
 */
#include "runtime/support/fake_app.hpp"

#include <fmt/format.h>

namespace korvi::test {

void FakeApp::emit(std::string_view event, std::string json_payload) {
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back(
            {std::string(event), std::move(json_payload), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
}

void FakeApp::set_menu_checked(std::string_view id, bool checked) {
    std::lock_guard lock(mutex_);
    menu_calls_.push_back(fmt::format("checked {} {}", id, checked));
}

void FakeApp::set_menu_enabled(std::string_view id, bool enabled) {
    std::lock_guard lock(mutex_);
    menu_calls_.push_back(fmt::format("enabled {} {}", id, enabled));
}

void FakeApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    changed_.notify_all();
}

void FakeApp::fatal(std::string message) {
    {
        std::lock_guard lock(mutex_);
        fatal_ = std::move(message);
    }
    changed_.notify_all();
}

std::optional<nlohmann::json> FakeApp::wait_for_state(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Starts at the first event, so a state emitted before this call can match too; kept across
    // wake-ups so that no event is tried twice.
    std::size_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (; seen < emitted_.size(); ++seen) {
            if (emitted_[seen].event != "state") continue;
            auto view = nlohmann::json::parse(emitted_[seen].payload);
            // `match` runs with the mutex held, so it must not call back into this object.
            if (match(view)) return view;
        }
        // An event may arrive just as the time runs out: with 3 seen and 4 stored, the loop goes
        // round once more before giving up.
        if (changed_.wait_until(lock, until) == std::cv_status::timeout && seen == emitted_.size())
            return std::nullopt;
    }
}

std::optional<int> FakeApp::wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return exit_code_.has_value(); });
    // Empty if the limit ran out first.
    return exit_code_;
}

std::vector<Emitted> FakeApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<std::string> FakeApp::menu_calls() const {
    std::lock_guard lock(mutex_);
    return menu_calls_;
}

void FakeApp::clear_menu_calls() {
    std::lock_guard lock(mutex_);
    menu_calls_.clear();
}

std::optional<std::string> FakeApp::fatal_message() const {
    std::lock_guard lock(mutex_);
    return fatal_;
}

std::optional<int> FakeApp::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

}  // namespace korvi::test
