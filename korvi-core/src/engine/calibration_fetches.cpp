#include <korvi/engine/calibration_fetches.hpp>

#include <fmt/format.h>

#include <korvi/readings/channel_ids.hpp>

namespace korvi {

void CalibrationFetches::fetch(const std::vector<std::string>& tags, SessionContext& ctx) {
    if (tags.empty()) return;
    ctx.set_status(fmt::format("Fetching calibration for new tag {}", tags.front()));
    for (const auto& tag : tags) ctx.push_effect(effects::FetchCalibration{tag});
}

void CalibrationFetches::need(std::string_view tag, SessionContext& ctx) {
    fetch(scheduler_.request(tag), ctx);
}

void CalibrationFetches::on_fetched(events::CalibrationFetched& fetched, SessionContext& ctx) {
    const auto start = scheduler_.fetched(fetched.tag, fetched.outcome, ctx.now());
    if (std::holds_alternative<CalibrationModel>(fetched.outcome)) {
        ctx.push_effect(effects::SaveCalibrationCache{calibration_cache_write(scheduler_.known())});
    } else {
        const auto& failure = std::get<CalibrationFailure>(fetched.outcome);
        ctx.push_notice(Notice{fetched.tag, NoticeKind::CalibrationError,
                               fmt::format("Sensor {}: {}", fetched.tag, failure.reason)});
    }
    ctx.mark_view_changed();
    fetch(start, ctx);
}

void CalibrationFetches::tick(const Recording& recording, bool photodiode, SessionContext& ctx) {
    auto start = scheduler_.tick(ctx.now());
    // A tag seen while the scheduler could not take it (nothing else asks for it again).
    for (const auto& [ch, s] : recording.series) {
        if (!s.tag || is_block_ref(ch) || scheduler_.status(*s.tag) != TagStatus::unknown) continue;
        if (!photodiode) continue;
        auto more = scheduler_.request(*s.tag);
        start.insert(start.end(), more.begin(), more.end());
    }
    fetch(start, ctx);
}

}  // namespace korvi
