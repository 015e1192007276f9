// The questions and messages the engine puts to the user: one open at a time, the rest
// waiting first in, first out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

namespace korvi {

namespace prompts {
// A different reader connected while the recording holds another reader's data.
struct ReaderSwitch {
    std::string previous;
    bool operator==(const ReaderSwitch&) const = default;
};
struct UnsavedClose {
    std::optional<std::string> file;
    bool operator==(const UnsavedClose&) const = default;
};
struct CloseSession {
    std::optional<std::string> project;
    std::optional<std::string> file;
    bool operator==(const CloseSession&) const = default;
};
struct Disconnect {
    std::optional<std::string> project;
    bool operator==(const Disconnect&) const = default;
};
struct EndUnsaved {
    bool operator==(const EndUnsaved&) const = default;
};
struct FirmwareUpdate {
    std::string target;
    std::optional<std::string> installed;
    std::string available;
    std::optional<std::string> notes;
    bool operator==(const FirmwareUpdate&) const = default;
};
struct AppUpdate {
    std::string current;
    std::string available;
    bool operator==(const AppUpdate&) const = default;
};
// Information only: a title and a body, answered with OK.
struct Message {
    std::string title;
    std::string text;
    bool operator==(const Message&) const = default;
};
}  // namespace prompts

// Alternatives in wire order; `PromptKind` numbers them the same way.
using Prompt = std::variant<prompts::ReaderSwitch, prompts::UnsavedClose, prompts::CloseSession,
                            prompts::Disconnect, prompts::EndUnsaved, prompts::FirmwareUpdate,
                            prompts::AppUpdate, prompts::Message>;

enum class PromptKind : std::uint8_t {
    reader_switch,
    unsaved_close,
    close_session,
    disconnect,
    end_unsaved,
    firmware_update,
    app_update,
    message,
};

inline PromptKind kind_of(const Prompt& p) {
    return static_cast<PromptKind>(p.index());
}

// The one prompt slot and its queue. Opening fills the slot when it is empty and queues
// otherwise; closing the open prompt promotes the oldest waiting one.
class PromptSlot {
  public:
    void open(Prompt prompt);
    // Takes the open prompt out (the next waiting one takes its place); none when empty.
    std::optional<Prompt> take();
    const std::optional<Prompt>& current() const { return open_; }
    const std::deque<Prompt>& waiting() const { return queue_; }
    // Whether the open prompt is of this kind.
    bool is_open(PromptKind kind) const;
    // Whether a prompt of this kind is open or waiting.
    bool holds(PromptKind kind) const;
    // Removes every prompt of this kind, open or waiting (a waiting one takes the place of an
    // open one removed); true when one was there.
    bool withdraw(PromptKind kind);

  private:
    std::optional<Prompt> open_;
    std::deque<Prompt> queue_;
};

}  // namespace korvi
