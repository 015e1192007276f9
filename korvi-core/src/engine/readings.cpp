// Readings: reader lines to calibrated samples on channels, calibration fetches, the
// recording commands (start, pause, clear, annotations, channel names and exports).
//
// Three reading paths:
// - block references (100-199) and board sensors (200 + well) carry degrees Celsius;
// - infrared readings ("IR_AVG", "IR_RAW", "IR_SMD_AVG") come calibrated from the sensor;
// - a photodiode reader sends a raw reading with its sensor's tag, turned into degrees by
//   the tag's calibration model. Until the model is known the channel shows the raw value
//   only: a raw reading in the temperature series would be a wrong temperature.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <korvi/protocol/reader_commands.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/records/cloud_documents.hpp>

namespace korvi {

namespace {

constexpr std::string_view kNoDataYet = "No data yet \u2014 start a run before annotating.";
constexpr std::size_t kChannelNameLimit = 64;
constexpr std::size_t kAnnotationLimit = 1000;

// Readings older than this are not believed to be ages: a counter that is no age must not
// move a reading hours back in the graph.
constexpr std::int64_t kMaxAgeMs = 60'000;

// The object range the infrared SMD sensor is calibrated for (degrees Celsius).
constexpr double kIrCalibratedMin = -20.0;
constexpr double kIrCalibratedMax = 100.0;

bool is_ir_tag(std::string_view tag) {
    return tag == "IR_AVG" || tag == "IR_RAW" || tag == "IR_SMD_AVG";
}
bool is_board_tag(std::string_view tag) {
    return tag == "IR_SMD_BDTMP" || tag == "IR_BDTMP";
}

std::uint8_t connection_code(Transport t) {
    switch (t) {
        case Transport::usb:
            return 0;
        case Transport::ble:
            return 1;
        case Transport::sim:
            return 2;
    }
    return 3;
}

}  // namespace

std::uint32_t Engine::grid_columns() const {
    return reader_grid_columns(reader_.info()
                                   ? std::optional<std::uint32_t>(reader_.info()->channel_count)
                                   : std::nullopt);
}

// ---- samples ----------------------------------------------------------------------------

void Engine::on_sample(const Sample& sample) {
    // Nothing is taken in on the start page, while paused, from a link whose configuration has
    // not arrived, or from a reader kept aside until the user decides about it.
    if (paused_ || home_ || !reader_configured() || reader_.has_pending() || !reader_.info())
        return;
    const ReaderInfo& info = *reader_.info();
    if (is_block_ref(sample.channel)) {
        store_reading(sample.channel, sample, sample.value);
        channel_series(sample.channel).tag = sample.tag;
        return;
    }
    if (is_board_tag(sample.tag)) {
        if (sample.channel < info.channel_count && settings_.temperature().board_temps) {
            store_reading(kBoardBase + sample.channel, sample, sample.value);
        }
        return;
    }
    if (is_ir_tag(sample.tag)) {
        store_reading(sample.channel, sample, sample.value);
        check_calibrated_range(sample.channel, sample.value);
        return;
    }
    if (info.reader_type == ReaderType::photodiode) photodiode_reading(sample);
}

void Engine::store_reading(std::uint32_t channel, const Sample& sample, double value) {
    if (!std::isfinite(value)) return;  // a model can overflow; the series holds numbers only
    if (!recording_.started) recording_.start(now_, utc_offset_);
    if (!recording_.reader_id && reader_.info()) recording_.reader_id = reader_.info()->device_id;
    if (recording_.connection == 3 && connection_.state().link_target) {
        recording_.connection = connection_code(transport_of(*connection_.state().link_target));
    }
    const std::int64_t age = sample.time >= 0 && sample.time <= kMaxAgeMs ? sample.time : 0;
    (void)channel_series(channel);
    recording_.push_sample(channel, age, value, now_);
    view_changed_ = true;
}

ChannelSeries& Engine::channel_series(std::uint32_t channel) {
    return leds_.series(recording_, channel);
}

void Engine::photodiode_reading(const Sample& sample) {
    ChannelSeries& s = channel_series(sample.channel);
    s.frequency = sample.value;
    s.seen = true;
    s.last_seen = now_;
    view_changed_ = true;
    if (sample.tag.empty()) return;  // no tag, no calibration to ask for
    s.tag = sample.tag;
    switch (calibration_.status(sample.tag)) {
        case TagStatus::known:
            store_reading(sample.channel, sample,
                          calibration_.model(sample.tag)->apply(sample.value));
            break;
        case TagStatus::unknown:
            calibration_.need(sample.tag, *this);
            break;
        case TagStatus::pending:
        case TagStatus::failed:
            break;
    }
}

void Engine::check_calibrated_range(std::uint32_t channel, double value) {
    if (reader_.info()->reader_type != ReaderType::mlx_ir_smd) return;
    if (value >= kIrCalibratedMin && value <= kIrCalibratedMax) return;
    const std::string label = recording_.channel_label(channel, grid_columns());
    push_notice(Notice{
        label, NoticeKind::OutsideCalibratedRange,
        fmt::format(
            "{} read {:.1f} \u00B0C, outside the calibrated range of \u221220 to 100 \u00B0C.",
            label, value)});
}

// ---- recording commands ------------------------------------------------------------------

void Engine::command_start_recording() {
    if (!home_ || !session_may_be_left()) return;
    home_ = false;
    paused_ = false;
    if (review_.active()) leave_review();
    if (!reader_configured()) {
        set_status("Connect a reader to start recording.");
        return;
    }
    set_status(fmt::format("Recording from {}.", reader_label()));
}

void Engine::command_toggle_pause() {
    if (!session_may_be_left()) return;
    const bool was_running = !paused_;
    paused_ = !paused_;
    if (was_running && !home_ && recording_.has_samples()) {
        recording_.add_annotation(std::nullopt, std::nullopt, "User Paused");
    }
    set_status(paused_ ? "Data collection paused" : "Data collection resumed");
}

void Engine::command_clear() {
    leds_.stop_searches("the data was cleared", led_channels(), *this);
    end_live_sync();
    recording_.clear();
    set_status("All channel data cleared.");
}

void Engine::command_export_channel(std::uint32_t id, const std::string& path) {
    const std::uint32_t columns = grid_columns();
    auto csv = recording_.export_channel(id, columns);
    if (!csv) {
        set_status("No data to save.");
        return;
    }
    csv->parameters = recording_header(project_value(path));
    csv->parameters.emplace_back("Channel", recording_.channel_label(id, columns));
    csv->single = true;
    push_effect(effects::SaveFile{path, std::move(*csv), false, 1});
}

void Engine::command_rename_channel(std::uint32_t id, const std::string& name) {
    std::string cut = truncate_name(name, kChannelNameLimit);
    ChannelSeries& s = channel_series(id);
    if (cut.empty()) {
        s.label.reset();
    } else {
        s.label = std::move(cut);
    }
}

void Engine::command_add_annotation(const cmd::AddAnnotation& c) {
    std::string text = truncate_name(c.text, kAnnotationLimit);
    if (!recording_.has_samples()) {
        set_status(std::string(kNoDataYet));
        return;
    }
    if (text.empty()) return;
    recording_.add_annotation(c.channel, c.time, std::move(text));
}

void Engine::command_edit_annotation(std::uint32_t id, const std::string& text) {
    std::string cut = truncate_name(text, kAnnotationLimit);
    if (cut.empty()) return;
    recording_.edit_annotation(id, std::move(cut));
}

}  // namespace korvi
