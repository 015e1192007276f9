// The saves of the live recording to its file: the ones in flight, which of them decides
// where the recording lives, and when the next automatic one may start.
//
// Every save request of the recording counts into `in_flight`; what waits for the saves
// (the after-save action of the session end) runs when the last one has answered, so a user
// save and an automatic one never race past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>

namespace korvi {

// Saves shorter than this still wait this long before the next automatic one.
inline constexpr double kMinAutoSaveInterval = 10.0;
// An automatic save waits this many times as long as the last one took, so slow disks are
// not kept busy rewriting the file.
inline constexpr double kAutoSaveBackoff = 20.0;

struct PendingSave {
    std::string path;
    bool automatic = false;
    bool operator==(const PendingSave&) const = default;
};

// What an answer means for the recording.
struct SaveAnswer {
    std::optional<std::string> file;  // the recording lives here from now on
    bool dirty = false;               // nothing holds the recording's latest data any more
    bool report = false;              // a save the user asked for reached the recording
};

class RecordingSaves {
  public:
    // A save of the recording whose clear count is `clear_count` goes out.
    void requested(const std::string& path, bool automatic, std::uint64_t clear_count);
    // No save is in flight and the last one is far enough back.
    bool auto_save_due(double now) const { return in_flight_ == 0 && next_save_at_ <= now; }
    void auto_save_started(double now) { started_at_ = now; }
    // Counts the answer, says what happened in the status line and what it means for the
    // recording, which now has `clear_count`.
    SaveAnswer on_answer(const events::SaveFinished& done, std::uint64_t clear_count,
                         SessionContext& ctx);

    std::uint32_t in_flight() const { return in_flight_; }
    // The latest save asked for succeeded.
    bool last_save_ok() const { return last_save_ok_; }
    // An automatic save failed and the user was told.
    bool failure_reported() const { return failure_reported_; }
    // When the automatic save under way began; none while none is.
    std::optional<double> started_at() const { return started_at_; }
    // The next automatic save starts no sooner than this.
    double next_save_at() const { return next_save_at_; }

  private:
    std::optional<PendingSave> pending_;  // the last save of the recording requested
    std::uint32_t in_flight_ = 0;
    std::uint64_t saved_clear_count_ = 0;  // the recording's clear count at the last request
    bool last_save_ok_ = false;
    bool failure_reported_ = false;
    double next_save_at_ = 0;
    std::optional<double> started_at_;  // when the automatic save under way began
};

}  // namespace korvi
