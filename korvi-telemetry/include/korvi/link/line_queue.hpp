// The queue of outgoing lines of one link: unbounded, one sender, one receiver.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace korvi {

namespace detail {
struct LineQueueState;
}

class LineReceiver;

// The runtime's end. Pushing never blocks; dropping the sender closes the queue, which is
// how a link is told to end.
class LineSender {
  public:
    LineSender() = default;
    LineSender(LineSender&&) noexcept = default;
    LineSender& operator=(LineSender&& other) noexcept;
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;
    ~LineSender();

    // Queues one line (without its line end). False when the link's worker has gone; the
    // line is then dropped.
    bool push(std::string line);

  private:
    friend std::pair<LineSender, LineReceiver> make_line_queue();
    explicit LineSender(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {}
    void close();
    std::shared_ptr<detail::LineQueueState> state_;
};

// The link worker's end. Lines come out in the order they were pushed; the queue reports
// closed only once every line pushed before the close has been taken.
class LineReceiver {
  public:
    enum class Pop { line, empty, closed };

    LineReceiver() = default;
    LineReceiver(LineReceiver&&) noexcept = default;
    LineReceiver& operator=(LineReceiver&& other) noexcept;
    LineReceiver(const LineReceiver&) = delete;
    LineReceiver& operator=(const LineReceiver&) = delete;
    ~LineReceiver();

    // Takes the next line into `out` without waiting.
    Pop try_pop(std::string& out);

    // Calls `ready` once, on the pushing thread (or at once on this one), as soon as a line
    // is waiting or the queue has closed. A later call replaces a callback not yet called.
    // Callers that run on an executor post from inside `ready`.
    void on_ready(std::function<void()> ready);

  private:
    friend std::pair<LineSender, LineReceiver> make_line_queue();
    explicit LineReceiver(std::shared_ptr<detail::LineQueueState> state)
        : state_(std::move(state)) {}
    void detach();
    std::shared_ptr<detail::LineQueueState> state_;
};

std::pair<LineSender, LineReceiver> make_line_queue();

}  // namespace korvi
