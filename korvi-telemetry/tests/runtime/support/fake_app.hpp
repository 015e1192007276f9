// A shell stand-in that records what the runtime asks of it, with waits for the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/runtime/app_handle.hpp"

namespace korvi::test {

struct Emitted {
    std::string event;
    std::string payload;
    // Taken while the lock is held, so the times never go backwards along the list.
    std::chrono::steady_clock::time_point at;
};

class FakeApp final : public AppHandle {
  public:
    void emit(std::string_view event, std::string json_payload) override;
    void set_menu_checked(std::string_view id, bool checked) override;
    void set_menu_enabled(std::string_view id, bool enabled) override;
    void exit(int code) override;
    void fatal(std::string message) override;

    // Waits until a published view satisfies `match`; gives that view.
    std::optional<nlohmann::json> wait_for_state(
        const std::function<bool(const nlohmann::json&)>& match,
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::vector<Emitted> emitted() const;
    // Both kinds of call in one list, in the order made, as text such as "checked some_id true".
    std::vector<std::string> menu_calls() const;
    // Lets a test forget earlier calls, so that the next menu_calls() shows only what came after.
    void clear_menu_calls();
    std::optional<std::string> fatal_message() const;
    std::optional<int> exit_code() const;

  private:
    // Guards the four records below; mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> menu_calls_;
    // Empty until exit() is called; a second call replaces the first code.
    std::optional<int> exit_code_;
    std::optional<std::string> fatal_;
};

}  // namespace korvi::test
