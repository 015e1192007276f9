// One-shot replies: the only way an answer travels back from the runtime to a requester.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "korvi/common/result.hpp"

namespace korvi {

// The text a requester gets when its reply can never come: the inbox was closed, or the
// request was dropped unanswered.
inline constexpr const char* kChannelClosed = "channel closed";

// The answering end of a one-shot reply. Move-only. `send` calls the requester's callback
// once, on the sending thread; a reply destroyed unanswered calls it with "channel closed".
// The callback must be safe to call from any thread (the shell hops to its main loop there).
template <class T>
class Reply {
  public:
    using Callback = std::function<void(Result<T>)>;

    Reply() = default;
    explicit Reply(Callback callback) : callback_(std::move(callback)) {}
    Reply(Reply&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            drop();
            callback_ = std::exchange(other.callback_, nullptr);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { drop(); }

    void send(T value) {
        if (auto callback = std::exchange(callback_, nullptr))
            callback(Result<T>(std::move(value)));
    }

  private:
    void drop() {
        if (auto callback = std::exchange(callback_, nullptr)) callback(error(kChannelClosed));
    }
    Callback callback_;
};

}  // namespace korvi
