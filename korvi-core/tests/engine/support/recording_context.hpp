// A SessionContext for driving one part of the engine on its own: it keeps everything the
// part asked of the session so a test can look at it.
//
//   RecordingContext ctx;
//   FirmwareUpdater fw;
//   fw.cancel(ctx);
//   EXPECT_EQ(ctx.status, "...");
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvi/engine/session_context.hpp>

namespace korvi::testing {

class RecordingContext final : public SessionContext {
  public:
    double time = 1000.0;
    std::vector<Effect> effects;
    std::string status;
    std::vector<std::string> lines;
    PromptSlot slot;
    std::vector<Notice> notices;
    bool changed = false;
    // Lines may go to the reader; when false they are dropped, as the engine does.
    bool commandable = true;

    double now() const override { return time; }
    void push_effect(Effect effect) override { effects.push_back(std::move(effect)); }
    void set_status(std::string text) override {
        status = std::move(text);
        changed = true;
    }
    void send_line(std::string text) override {
        if (commandable) lines.push_back(std::move(text));
    }
    void open_prompt(Prompt prompt) override {
        slot.open(std::move(prompt));
        changed = true;
    }
    std::optional<Prompt> close_prompt() override {
        changed = true;
        return slot.take();
    }
    const PromptSlot& prompts() const override { return slot; }
    void push_notice(Notice notice) override {
        notices.push_back(std::move(notice));
        changed = true;
    }
    void dismiss_notices(NoticeKind kind) override {
        std::erase_if(notices, [&](const Notice& n) { return n.kind == kind; });
        changed = true;
    }
    void mark_view_changed() override { changed = true; }

    // The effects of one kind, in order.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const Effect& e : effects)
            if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
    // The text of the open message prompt, empty when none is open.
    std::string message() const {
        if (!slot.current()) return "";
        if (const auto* m = std::get_if<prompts::Message>(&*slot.current())) return m->text;
        return "(not a message)";
    }
};

}  // namespace korvi::testing
