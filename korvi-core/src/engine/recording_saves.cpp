#include <korvi/engine/recording_saves.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <korvi/engine/format.hpp>

namespace korvi {

namespace {

constexpr std::string_view kSavedTo = "Saved to {}. New data goes there too as it comes in.";
constexpr std::string_view kSavingAgain = "Saving to {} again.";
constexpr std::string_view kSaveError = "Error saving data: {}";
constexpr std::string_view kAutoSaveFailed =
    "Couldn't save to {}: {}. Trying again as data comes in.";

}  // namespace

void RecordingSaves::requested(const std::string& path, bool automatic, std::uint64_t clear_count) {
    ++in_flight_;
    saved_clear_count_ = clear_count;
    pending_ = PendingSave{path, automatic};
    last_save_ok_ = false;
}

SaveAnswer RecordingSaves::on_answer(const events::SaveFinished& done, std::uint64_t clear_count,
                                     SessionContext& ctx) {
    const double now = ctx.now();
    if (in_flight_ > 0) --in_flight_;
    double delay = kMinAutoSaveInterval;
    if (done.flag) {
        if (const std::optional<double> started = std::exchange(started_at_, std::nullopt)) {
            delay =
                std::max(kMinAutoSaveInterval, kAutoSaveBackoff * std::max(0.0, now - *started));
        }
    }
    next_save_at_ = now + delay;
    if (pending_ && pending_->path == done.path && pending_->automatic == done.flag) {
        last_save_ok_ = !done.error;
    }
    const bool same_recording = saved_clear_count_ == clear_count;
    // Saves answer in the order they landed. Only the latest one asked for decides where the
    // recording lives, and a failure of an older one is made good by the later save in flight.
    const bool latest = pending_ && pending_->path == done.path;
    SaveAnswer answer;
    if (!done.error) {
        if (!done.flag) {
            ctx.set_status(fmt::format(kSavedTo, done.path));
        } else if (failure_reported_) {
            ctx.set_status(fmt::format(kSavingAgain, file_name_of(done.path)));
        }
        if (same_recording) {
            failure_reported_ = false;
            if (latest) answer.file = done.path;
            answer.report = !done.flag;
        }
    } else {
        answer.dirty = same_recording && in_flight_ == 0;
        if (!done.flag) {
            ctx.set_status(fmt::format(kSaveError, *done.error));
        } else if (!failure_reported_) {
            failure_reported_ = same_recording;
            ctx.set_status(fmt::format(kAutoSaveFailed, file_name_of(done.path), *done.error));
        }
    }
    return answer;
}

}  // namespace korvi
