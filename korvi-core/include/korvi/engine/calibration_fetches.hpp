// The calibration models of photodiode sensors: the cache read at start, the fetches for
// tags met since, their failures as notices, and the cache written back with each new model.
// Which tags may be asked for, and when again, is the scheduler's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>
#include <korvi/readings/calibration.hpp>
#include <korvi/readings/recording.hpp>

namespace korvi {

class CalibrationFetches {
  public:
    CalibrationFetches() = default;
    explicit CalibrationFetches(CalibrationCache cache) : scheduler_(std::move(cache)) {}

    TagStatus status(std::string_view tag) const { return scheduler_.status(tag); }
    // The tag's model; only while its status is known.
    const CalibrationModel* model(std::string_view tag) const { return scheduler_.model(tag); }
    // A reading of a tag whose model is unknown: its fetch starts when the scheduler lets it.
    void need(std::string_view tag, SessionContext& ctx);
    void on_fetched(events::CalibrationFetched& fetched, SessionContext& ctx);
    // Retries that are due, and the tags of a photodiode reader's channels that the
    // scheduler could not take when they were met.
    void tick(const Recording& recording, bool photodiode, SessionContext& ctx);

  private:
    void fetch(const std::vector<std::string>& tags, SessionContext& ctx);

    CalibrationScheduler scheduler_;
};

}  // namespace korvi
