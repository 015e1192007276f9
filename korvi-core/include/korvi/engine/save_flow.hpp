// How the live recording reaches its file and how the session ends: the saves in flight,
// what waits for them, and the step that ends the session.
//
//   live ── end_session ──> finishing (saving) ── saved ──> finishing (opening) ── opened ──> home
//                                  └── save failed, no account copy ──> live again
//
// The saves themselves are counted by RecordingSaves; the after-save action runs when the
// last one has answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

struct SaveFlow {
    std::optional<AfterSave> after_save;
    std::optional<FinishingStep> finishing;
    bool closing = false;  // FinishAndExit was queued; nothing undoes it
    bool close_after_review_save = false;
    bool close_retry_pending = false;
    double last_close_request = 0;
    // One counter for every review request (a file, a cloud project, the recording just
    // ended), so an answer of one kind is never taken for another.
    std::uint64_t requests = 0;

    std::uint64_t next_request() { return ++requests; }
};

}  // namespace korvi
