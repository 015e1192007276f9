// The View: the whole state of the user interface, rebuilt as copies on every publication,
// and the graph series the page asks for. Both are pure reads of the engine.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <korvi/readings/channel_ids.hpp>
#include <korvi/readings/series_chunked.hpp>

namespace korvi {

namespace {

// A reading older than this (and the session not paused) makes the channel unresponsive.
constexpr double kUnresponsiveSeconds = 5.0;

struct ModelShape {
    ReaderModel model;
    std::uint32_t rows, cols;
};

ModelShape shape_of(std::uint32_t channel_count) {
    if (channel_count <= 4) return {ReaderModel::korvi_4, 2, 2};
    if (channel_count <= 24) return {ReaderModel::korvi_24, 4, 6};
    return {ReaderModel::korvi_96, 8, 12};
}

ModelShape shape_of(ReaderModel model) {
    switch (model) {
        case ReaderModel::korvi_4:
            return {model, 2, 2};
        case ReaderModel::korvi_24:
            return {model, 4, 6};
        case ReaderModel::korvi_96:
            return {model, 8, 12};
    }
    return {ReaderModel::korvi_24, 4, 6};
}

ChannelKind kind_of(std::uint32_t id) {
    if (is_well(id)) return ChannelKind::physical;
    if (is_block_ref(id)) return ChannelKind::block_ref;
    return ChannelKind::ir_board;
}

std::string candidate_label(const ReaderCandidate& c) {
    if (const auto* usb = std::get_if<UsbTarget>(&c.target)) {
        if (c.device_id) return fmt::format("{}  (USB)", *c.device_id);
        if (!c.product) return fmt::format("{}  (USB)", usb->port);
        return fmt::format("{}  ({})  (USB)", *c.product, usb->port);
    }
    if (const auto* ble = std::get_if<BleTarget>(&c.target)) {
        if (!c.advertised_id || *c.advertised_id == ble->name)
            return fmt::format("{}  (Bluetooth)", ble->name);
        return fmt::format("{}  \u00B7  {}  (Bluetooth)", *c.advertised_id, ble->name);
    }
    return fmt::format("Simulated KORVI-{}", std::get<SimTarget>(c.target).number);
}

std::string discovered_name(const ReaderCandidate& c) {
    if (c.advertised_id) return *c.advertised_id;
    if (const auto* usb = std::get_if<UsbTarget>(&c.target)) {
        if (c.device_id) return *c.device_id;
        if (c.product) return *c.product;
        return usb->port;
    }
    if (const auto* ble = std::get_if<BleTarget>(&c.target)) return ble->name;
    return fmt::format("Simulated KORVI-{}", std::get<SimTarget>(c.target).number);
}

std::optional<std::string> param(const std::vector<ParamRow>& rows, std::string_view key) {
    for (const auto& [k, v] : rows) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::vector<AnnotationView> annotation_views(const std::vector<Annotation>& notes) {
    std::vector<AnnotationView> out;
    out.reserve(notes.size());
    for (const auto& a : notes) out.push_back(AnnotationView{a.id, a.time, a.text, a.channel});
    return out;
}

ProjectStatus project_status(cloud::RecordingState s) {
    switch (s) {
        case cloud::RecordingState::live:
            return ProjectStatus::live;
        case cloud::RecordingState::stopped:
            return ProjectStatus::stopped;
        case cloud::RecordingState::finished:
            return ProjectStatus::finished;
    }
    return ProjectStatus::stopped;
}

}  // namespace

ChannelView Engine::channel_view(std::uint32_t id, const ChannelSeries& s, std::size_t position,
                                 double now) const {
    const auto count =
        reader_.info() ? std::optional<std::uint32_t>(reader_.info()->channel_count) : std::nullopt;
    ChannelView v;
    v.id = id;
    v.kind = kind_of(id);
    v.name = recording_.channel_label(id, grid_columns());
    v.color = channel_color(id, position, count);
    if (!s.seen && !s.last_seen) {
        v.status = ChannelStatus::idle;
    } else if (!paused_ && s.last_seen && now - *s.last_seen > kUnresponsiveSeconds) {
        v.status = ChannelStatus::unresponsive;
    } else if (s.tag && !is_block_ref(id)) {
        switch (calibration_.status(*s.tag)) {
            case TagStatus::pending:
                v.status = ChannelStatus::calibrating;
                break;
            case TagStatus::failed:
                v.status = ChannelStatus::uncalibrated;
                break;
            case TagStatus::known:
            case TagStatus::unknown:
                v.status = ChannelStatus::active;
                break;
        }
    } else {
        v.status = ChannelStatus::active;
    }
    v.temperature = s.latest();
    if (!s.empty()) v.latest_time = s.samples.time(s.size() - 1);
    v.frequency = s.frequency;
    v.tag = s.tag;
    v.led = is_well(id) ? s.led : 0;
    v.points = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
    v.brightness_search = leds_.searches().count(id) > 0;
    v.lowest_led = s.lowest_led;
    return v;
}

// The link: its transport and phase.
void Engine::view_link(View& v) const {
    if (connection_.link_open()) v.link.transport = transport_of(*connection_.state().link_target);
    if (connection_.state().reconnecting) {
        v.link.phase = LinkPhase::reconnecting;
    } else if (!connection_.link_open()) {
        v.link.phase =
            connection_.state().pending_action ? LinkPhase::scanning : LinkPhase::disconnected;
    } else if (connection_.configured_link()) {
        v.link.phase = LinkPhase::connected;
    } else {
        v.link.phase =
            connection_.state().pending_action ? LinkPhase::scanning : LinkPhase::connecting;
    }
}

// The connected reader as the engine knows it.
void Engine::view_reader(View& v) const {
    if (reader_.identity() && reader_.info()) {
        const ReaderInfo& info = *reader_.info();
        const ModelShape shape = shape_of(info.channel_count);
        ReaderView r;
        r.device_id = reader_.identity()->device_id;
        r.name = reader_.identity()->name;
        r.sensor_serial = reader_.identity()->sensor_serial;
        r.hw_label = std::string(reader_type_label(info.reader_type));
        r.firmware_version = reader_.identity()->firmware_version;
        r.size = shape.model;
        r.cols = shape.cols;
        r.rows = shape.rows;
        r.channel_count = info.channel_count;
        r.is_ir = info.reader_type != ReaderType::photodiode;
        r.has_led = info.has_led;
        r.has_peltier = info.has_peltier;
        // Photodiode sensors carry the tags their calibration is fetched by.
        r.shows_tags = reader_.shows_tags();
        r.temp_min = info.temp_min;
        r.temp_max = info.temp_max;
        if (info.reader_type == ReaderType::mlx_ir_smd) r.ir_mode = info.ir_mode;
        r.on_this_link = connection_.link_open() && reader_.info_link() == connection_.state().link;
        v.reader = std::move(r);
    }
}

// The readers to pick from: the candidates and what the last scan found.
void Engine::view_pick_lists(View& v) const {
    for (const auto& c : connection_.state().pick_list) v.candidates.push_back(candidate_label(c));
    for (std::size_t i = 0; i < connection_.state().discovered.size(); ++i) {
        const auto& c = connection_.state().discovered[i];
        v.discovered.push_back(DiscoveredView{discovered_name(c), transport_of(c.target),
                                              connection_.state().current_pick == i});
    }
}

// Every channel that has a series, and the reader’s wells that never reported.
void Engine::view_channels(View& v, double now) const {
    std::set<std::uint32_t> ids;
    for (const auto& [id, s] : recording_.series) ids.insert(id);
    if (reader_.info()) {
        for (std::uint32_t ch = 0;
             ch < std::min<std::uint32_t>(reader_.info()->channel_count, kBlockRefBase); ++ch)
            ids.insert(ch);
    }
    ChannelSeries fresh;
    fresh.led = leds_.all_percent();
    // Block references and board sensors take the shared colours in turn.
    std::size_t aux_position = 0;
    for (std::uint32_t id : ids) {
        const ChannelSeries* s = recording_.find(id);
        v.channels.push_back(
            channel_view(id, s ? *s : fresh, is_well(id) ? 0 : aux_position++, now));
    }
}

// The live recording: pause, saved state, where it goes, its default file name, extent.
void Engine::view_recording(View& v) const {
    v.recording.paused = paused_;
    v.recording.has_data = recording_.has_samples();
    v.recording.unsaved = recording_.dirty;
    v.recording.save_path = recording_.file_name;
    if (live_cloud_belongs()) {
        v.recording.save_to = save_to::Online{};
    } else if (recording_.file_name) {
        v.recording.save_to = save_to::File{*recording_.file_name};
    } else {
        v.recording.save_to = save_to::Ask{};
    }
    if (recording_.started && recording_.start_text) {
        std::string stamp = recording_.start_text->substr(0, 19);
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        v.recording.default_file = fmt::format("AllChannels-{}.csv", stamp);
    } else {
        v.recording.default_file = "AllChannels-NoData.csv";
    }
    if (auto bounds = recording_.time_bounds())
        v.recording.extent = Extent{bounds->first, bounds->second};
    v.recording.data_rev = recording_.data_rev;
    v.recording.clear_count = recording_.clear_count;
}

// Block temperature control and the block’s latest temperature.
void Engine::view_temperature(View& v) const {
    v.temp_control.enabled = settings_.temperature().enabled;
    v.temp_control.target = settings_.temperature().target;
    for (const auto& [id, s] : recording_.series) {
        if (is_block_ref(id) && !s.empty()) {
            v.temp_control.block_temperature = s.latest();
            break;
        }
    }
}

// Plain copies of engine state: LEDs, annotations, status, notices, prompt, firmware.
void Engine::view_copies(View& v) const {
    const std::uint32_t columns = grid_columns();
    v.led_percent = leds_.all_percent();
    v.board_temps = settings_.temperature().board_temps;
    v.annotations = annotation_views(recording_.annotations);
    v.status = status_;
    v.notices = notices_.banners();
    v.prompt = prompts_.current();
    if (auto fw = firmware_view()) v.firmware = FirmwareView{fw->label, fw->done, fw->total};
    for (const auto& [id, search] : leds_.searches())
        v.brightness_searches.push_back({id, channel_label(id, columns)});
}

// The account and the live cloud recording.
void Engine::view_cloud(View& v) const {
    v.cloud.account = cloud_.account();
    v.cloud.signing_in = cloud_.signing_in();
    if (cloud_.live()) {
        v.cloud.recording = cloud_.live()->sync.name;
        v.cloud.recording_id = cloud_.live()->sync.recording_id;
        v.cloud.project = cloud_.live()->sync.recording_id;
        v.cloud.status = project_status(cloud_.live()->sync.state);
    }
    v.cloud.pending = cloud_.sync_pending();
    v.cloud.error = cloud_.save_error() ? cloud_.save_error() : cloud_.sync_error();
    v.cloud.suggested_name = suggested_recording_name();
    v.cloud.projects_rev = projects_.rev();
    v.cloud.projects_loading = projects_.loading();
    v.cloud.projects_error = projects_.error();
}

// The recording open for review.
void Engine::view_review(View& v) const {
    if (review_.review()) {
        const Review& rv = *review_.review();
        ReviewView r;
        r.key = review_.key();
        r.name = rv.name;
        if (rv.key.is_file()) {
            r.file = rv.key.text;
        } else {
            r.project = rv.key.text;
        }
        r.description = rv.description;
        r.params = rv.params;
        review_.set_params(r.params);
        const ModelShape shape = shape_of(rv.model);
        r.reader.device_id = param(rv.params, "Controller S/N").value_or("");
        r.reader.name =
            param(rv.params, "Reader Name")
                .value_or(
                    param(rv.params, "Reader name").value_or(std::string(model_name(rv.model))));
        if (auto id = param(rv.params, "Reader ID")) {
            const auto open = id->find('('), close = id->rfind(')');
            if (open != std::string::npos && close != std::string::npos && close > open) {
                r.reader.hw_label = id->substr(open + 1, close - open - 1);
            }
        }
        r.reader.sensor_serial = param(rv.params, "Reader S/N");
        r.reader.firmware_version = param(rv.params, "Firmware");
        r.reader.size = shape.model;
        r.reader.rows = shape.rows;
        r.reader.cols = shape.cols;
        r.reader.channel_count = shape.rows * shape.cols;
        r.reader.on_this_link = false;
        std::size_t pos = 0;
        for (const auto& [id, ch] : rv.channels) {
            ChannelView c;
            c.id = id;
            c.kind = kind_of(id);
            c.name = rv.channel_label(id);
            c.color = channel_color(id, is_well(id) ? 0 : pos++, shape.rows * shape.cols);
            c.status = ChannelStatus::active;
            if (!ch.values.empty()) c.temperature = ch.values.back();
            if (!ch.times.empty()) c.latest_time = ch.times.back();
            c.points =
                static_cast<std::uint32_t>(std::min<std::size_t>(ch.times.size(), UINT32_MAX));
            r.channels.push_back(std::move(c));
        }
        r.annotations = annotation_views(rv.annotations);
        if (auto e = rv.extent()) r.extent = Extent{e->first, e->second};
        r.cursor = rv.cursor;
        r.start_local = rv.start_local;
        r.read_only = rv.read_only;
        r.unsaved = review_.edits().unsaved();
        v.review = std::move(r);
    }
}

// Home, searching, the recording being opened, the tool bar and the finishing step.
void Engine::view_toolbar(View& v) const {
    if (review_.opening()) v.opening = review_.opening()->name;
    v.home = home_;
    v.searching = search_enabled() && !connection_.state().auto_scan_suppressed;
    ToolbarView& t = v.toolbar;
    if (connection_.state().reconnecting) {
        t.reader = ToolbarReaderState::reconnecting;
    } else if (connection_.configured_link()) {
        const bool same =
            !reader_.has_pending() && (!recording_.reader_id || !reader_.info() ||
                                       *recording_.reader_id == reader_.info()->device_id);
        t.reader = same ? ToolbarReaderState::ready : ToolbarReaderState::connecting;
    } else if (connection_.state().pending_action) {
        t.reader = ToolbarReaderState::searching;
    } else if (connection_.link_open()) {
        t.reader = ToolbarReaderState::connecting;
    } else if (!v.searching) {
        t.reader = ToolbarReaderState::idle;
    } else {
        t.reader = ToolbarReaderState::searching;
    }
    t.recording = !home_ && !review_.review();
    t.can_start = t.reader == ToolbarReaderState::ready;
    const auto finishing = finishing_text();
    if (t.recording && !finishing) {
        t.can_end = true;
        t.home_link = !recording_.has_samples();
    } else if (home_ && !finishing) {
        t.home_link = review_.review().has_value();
    }
    v.finishing = finishing;
    v.share_usage = share_usage_;
}

View Engine::view(double now) const {
    View v;
    view_link(v);
    view_reader(v);
    view_pick_lists(v);
    view_channels(v, now);
    view_recording(v);
    view_temperature(v);
    view_copies(v);
    view_cloud(v);
    view_review(v);
    view_toolbar(v);
    return v;
}

SeriesReply Engine::series(const SeriesQuery& query) const {
    SeriesReply reply;
    // Each channel is answered once, however often the query names it.
    std::set<std::uint32_t> answered;
    for (std::size_t at = 0; at < query.channels.size(); ++at) {
        const std::uint32_t id = query.channels[at];
        if (!answered.insert(id).second) continue;
        const std::optional<HeldSamples> held =
            at < query.held.size() ? query.held[at] : std::nullopt;
        bool room = true;
        if (query.review) {
            if (!review_.review()) break;
            const Review& review = *review_.review();
            auto it = review.channels.find(id);
            if (it == review.channels.end()) continue;
            room = append_series_reply(reply, id, it->second.times, it->second.values, query, held);
        } else if (const ChannelSeries* s = recording_.find(id)) {
            room = append_series_reply(reply, id, s->samples.view().pieces(), query, held);
        }
        if (!room) break;
    }
    return reply;
}

}  // namespace korvi
