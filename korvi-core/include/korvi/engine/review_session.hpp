// The recording open for review: the request that opens one, the review itself with the
// user's edits, and how far its annotations have reached its file.
//
//   opening ── opened ──> open ── edit ──> (write-back delay) ── written ──> open
//                └── failed                   leave: edits younger than the delay are written
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korvi/engine/command.hpp>
#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>
#include <korvi/records/review.hpp>

namespace korvi {

// An edited review is written back once the user has left it alone this long.
inline constexpr double kReviewWriteBackDelay = 1.5;

// The open-recording request in flight.
struct PendingOpening {
    bool is_cloud = false;
    std::string key;  // the file's path or the project's id
    std::uint64_t request = 0;
    std::string name;
};

// How far the annotations of the open review have reached its file.
struct ReviewWriteBack {
    std::uint64_t edits = 0;        // annotation edits since the review opened
    std::uint64_t saved_edits = 0;  // the edit count the file holds
    double last_edit = 0;
    std::optional<std::uint64_t> writing;    // the edit count of the write-back in flight
    std::optional<std::string> write_error;  // the last write-back failed; not retried by itself

    bool unsaved() const { return edits != saved_edits; }
};

// The review is written back only to a file it was opened from and can be written to
// faithfully; a cloud project or a read-only file is never rewritten.
inline bool review_writable(const Review& review) {
    return review.key.is_file() && !review.read_only;
}

class ReviewSession {
  public:
    // ---- opening ----
    // Asks for the recording; `request` numbers the answer.
    void open(effects::RecordingSource source, std::optional<std::string> uid, std::string name,
              ReviewHints&& hints, std::uint64_t request, SessionContext& ctx);
    void cancel_opening() { opening_.reset(); }
    // The review opens, or the user is told why not; an answer nobody awaits is dropped.
    void on_opened(events::RecordingOpened& e, SessionContext& ctx);
    void install(Review review, SessionContext& ctx);
    // Closes the review; edits its file does not hold yet are written first.
    void leave(SessionContext& ctx);

    // ---- edits ----
    void seek(double time);
    // The new name; false when it is the name the review has. A file review counts it as an
    // edit to write back.
    bool rename(std::string name, SessionContext& ctx);
    bool describe(std::string description, SessionContext& ctx);
    void export_to(const std::string& path, const ExportOptions& options,
                   SessionContext& ctx) const;
    // Annotation commands act on the open review; false when no review is open or the
    // command is another one.
    bool annotation_command(const Command& command, SessionContext& ctx);
    // The cloud project open for review was renamed elsewhere.
    void project_renamed(const std::string& id, const std::string& name);

    // ---- writing back ----
    void write_back_tick(SessionContext& ctx);
    void on_written(const events::SaveFinished& done, SessionContext& ctx);
    // Before the application closes: starts writing edits the file does not hold; true while
    // that write-back runs.
    bool save_before_close(SessionContext& ctx);

    // ---- for the view ----
    bool active() const { return review_ || opening_; }
    const std::optional<Review>& review() const { return review_; }
    const ReviewWriteBack& edits() const { return edits_; }
    const std::optional<PendingOpening>& opening() const { return opening_; }
    // Changes whenever another recording is opened for review.
    std::uint32_t key() const { return key_; }
    // The review's own and the chosen rows, with "Project" and "Description" following the
    // review's current name and description.
    void set_params(std::vector<ParamRow>& rows) const;
    // Whether this cloud project is the one under review.
    bool shows_project(const std::string& id) const {
        return review_ && !review_->key.is_file() && review_->key.text == id;
    }
    bool opens_project(const std::string& id) const {
        return opening_ && opening_->is_cloud && opening_->key == id;
    }

  private:
    void write_back(SessionContext& ctx);
    void note_edit(SessionContext& ctx);

    std::optional<Review> review_;
    ReviewWriteBack edits_;
    std::uint32_t key_ = 0;
    std::optional<PendingOpening> opening_;
};

}  // namespace korvi
