// How the live recording reaches its file and how the session ends: the saves in flight,
// what waits for them, and the step that ends the session.
//
//   live ── end_session ──> finishing (saving) ── saved ──> finishing (opening) ── opened ──> home
//                                  └── save failed, no account copy ──> live again
//
// The saves themselves are counted by RecordingSaves; the after-save action runs when the
// last one has answered. The engine holds the rules; this holds what they need to remember.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvi {

// What to do once every save of the recording has answered. The numbers are the ones the
// prompts and the finishing step agree on.
enum class AfterSave : std::uint8_t {
    new_reader_recording = 0,  // start over for the reader that just connected
    close_app = 1,
    close_again = 2,  // run request_close once more
    end_session = 3,
    finish_session = 4,  // open the saved recording
};

// The session-ending step under way; its text is what the view shows meanwhile.
struct FinishingStep {
    enum class Kind : std::uint8_t { saving = 0, opening = 1 };
    Kind kind = Kind::saving;
    std::uint64_t request = 0;  // the open request, once opening
    std::string text;
    std::optional<std::string> cloud_project;  // the account holds a copy
    std::optional<std::string> file;           // the recording's file
    std::string name;                          // the recording's name, for the closing sentence
    bool was_paused = false;  // the session's pause before the ending, restored if it fails
    bool operator==(const FinishingStep&) const = default;
};

class SaveFlow {
  public:
    // ---- what follows the saves ----
    const std::optional<AfterSave>& after_save() const { return after_save_; }
    // What follows the saves under way; none when nothing does.
    void then(std::optional<AfterSave> action) { after_save_ = action; }
    // The action due now that every save answered; none is due afterwards.
    std::optional<AfterSave> take_after_save() { return std::exchange(after_save_, std::nullopt); }

    // ---- the session-ending step ----
    const std::optional<FinishingStep>& finishing() const { return finishing_; }
    void begin_finishing(FinishingStep step) { finishing_ = std::move(step); }
    // The ending waits for the recording's file to be written.
    bool saving_to_file() const {
        return finishing_ && finishing_->kind == FinishingStep::Kind::saving && finishing_->file;
    }
    // The file save failed; the ending goes on with the account's copy alone.
    void drop_file() {
        if (finishing_) finishing_->file.reset();
    }
    // The ending opens the saved recording under a new request; returns the step.
    FinishingStep& start_opening(std::string text) {
        finishing_->kind = FinishingStep::Kind::opening;
        finishing_->request = next_request();
        finishing_->text = std::move(text);
        return *finishing_;
    }
    // The ending waits for the opening that answers `request`.
    bool awaits_opening(std::uint64_t request) const {
        return finishing_ && finishing_->kind == FinishingStep::Kind::opening &&
               finishing_->request == request;
    }
    // Ends the step and hands over what it was.
    std::optional<FinishingStep> end_finishing() { return std::exchange(finishing_, std::nullopt); }

    // ---- closing the application ----
    // FinishAndExit was queued; nothing undoes it.
    bool closing() const { return closing_; }
    void mark_closing() { closing_ = true; }
    double last_close_request() const { return last_close_request_; }
    void note_close_request(double now) { last_close_request_ = now; }
    // The close waits for the review's write-back.
    void close_after_review_save() { close_after_review_save_ = true; }
    bool take_close_after_review_save() { return std::exchange(close_after_review_save_, false); }
    // The user answered the question about closing mid-session; the close that follows
    // does not ask it again.
    bool close_retry_pending() const { return close_retry_pending_; }
    void set_close_retry_pending(bool pending) { close_retry_pending_ = pending; }

    // One counter for every review request (a file, a cloud project, the recording just
    // ended), so an answer of one kind is never taken for another.
    std::uint64_t next_request() { return ++requests_; }

  private:
    std::optional<AfterSave> after_save_;
    std::optional<FinishingStep> finishing_;
    bool closing_ = false;
    bool close_after_review_save_ = false;
    bool close_retry_pending_ = false;
    double last_close_request_ = 0;
    std::uint64_t requests_ = 0;
};

}  // namespace korvi
