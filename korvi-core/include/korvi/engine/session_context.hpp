// What a part of the engine may do to the session beyond its own state: queue effects for
// the runtime, set the status line, open prompts and notices, send lines to the reader and
// say that the view changed. The engine implements it; a part's tests implement it with a
// recorder. A part gets it as an argument of each operation and never keeps it.
#pragma once

#include <optional>
#include <string>

#include <korvi/engine/effects.hpp>
#include <korvi/engine/notice.hpp>
#include <korvi/engine/prompt.hpp>

namespace korvi {

class SessionContext {
  public:
    // The time of the event being handled.
    virtual double now() const = 0;
    virtual void push_effect(Effect effect) = 0;
    virtual void set_status(std::string text) = 0;
    // Queues the line for the reader while it is ours to command; drops it otherwise.
    virtual void send_line(std::string text) = 0;
    virtual void open_prompt(Prompt prompt) = 0;
    // Takes the open prompt out; the next waiting one takes its place.
    virtual std::optional<Prompt> close_prompt() = 0;
    virtual const PromptSlot& prompts() const = 0;
    virtual void push_notice(Notice notice) = 0;
    virtual void dismiss_notices(NoticeKind kind) = 0;
    virtual void mark_view_changed() = 0;

  protected:
    ~SessionContext() = default;
};

}  // namespace korvi
