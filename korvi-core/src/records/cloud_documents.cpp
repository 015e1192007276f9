#include "korvi/records/cloud_documents.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvi/common/text.hpp"
#include "korvi/records/local_time.hpp"

namespace korvi {
namespace {

using nlohmann::json;

constexpr const char* kDefaultReaderName = "KORVI reader";
constexpr const char* kStampReaderName = "reader";
constexpr double kChunkEvery = 2.0;    // seconds between chunk sends
constexpr double kChunkLag = 2.0;      // samples younger than this wait for the next send
constexpr double kStatusEvery = 30.0;  // seconds between status refreshes

json channels_json(const cloud::ChannelMap& channels) {
    json out = json::object();
    for (const auto& [id, label] : channels) out[std::to_string(id)] = label;
    return out;
}

json live_json(std::uint32_t chunks) {
    return json{{"chunks", chunks}, {"every", 1}};
}

double start_or(const RecordingView& r, double now) {
    return r.started ? r.start_time : now;
}

bool same_annotations(const std::vector<Annotation>& sent, std::span<const Annotation> now) {
    if (sent.size() != now.size()) return false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& a = sent[i];
        const auto& b = now[i];
        // Times compare by bits so that a NaN time that stays NaN is no change.
        bool same_time = a.time == b.time || (std::isnan(a.time) && std::isnan(b.time));
        if (a.id != b.id || !same_time || a.text != b.text || a.channel != b.channel) return false;
    }
    return true;
}

std::int64_t json_millis(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) return cloud_millis(v.get<double>() / 1000.0);
    return 0;
}

}  // namespace

std::int64_t cloud_millis(double seconds) {
    if (std::isnan(seconds)) return 0;
    double ms = std::round(seconds * 1000.0);
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = text::next_code_point(text, i);
        bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                    (cp >= '0' && cp <= '9') || cp == '_' || cp == '-';
        out.push_back(keep ? static_cast<char>(cp) : '-');
    }
    return out;
}

std::string truncate_name(std::string_view text, std::size_t n) {
    std::string_view t = text::trim_unicode(text);
    std::size_t i = 0, chars = 0;
    while (i < t.size() && chars < n) {
        text::next_code_point(t, i);
        ++chars;
    }
    return std::string(t.substr(0, i));
}

std::string recording_file_stamp(double start_seconds, std::string_view reader_name) {
    return fmt::format("{}-{}", format_local_time(start_seconds, 0, "%Y%m%dT%H%M%SZ"),
                       sanitize_file_name(reader_name));
}

std::string recording_object_path(std::string_view uid, std::string_view recording_id) {
    return fmt::format("users/{}/recordings/{}/data.csv.gz", uid, recording_id);
}

std::string recording_record_path(std::string_view uid, std::string_view recording_id) {
    return fmt::format("recordings/{}/{}", uid, recording_id);
}

void merge_json(json& target, const json& source) {
    if (!target.is_object() || !source.is_object()) {
        target = source;
        return;
    }
    for (auto it = source.begin(); it != source.end(); ++it)
        merge_json(target[it.key()], it.value());
}

std::string_view model_size_text(ReaderModel model) {
    switch (model) {
        case ReaderModel::korvi_4:
            return "korvi-4";
        case ReaderModel::korvi_96:
            return "korvi-96";
        case ReaderModel::korvi_24:
            break;
    }
    return "korvi-24";
}

ProjectEntry ProjectEntry::from_json(std::string id, const json& value) {
    ProjectEntry e;
    e.id = std::move(id);
    if (!value.is_object()) return e;
    auto text = [&](const char* key, std::string& out) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string()) out = it->get<std::string>();
    };
    text("name", e.name);
    text("description", e.description);
    text("reader", e.reader);
    text("status", e.status);
    text("file", e.file);
    if (auto it = value.find("size"); it != value.end() && it->is_string())
        e.size = model_from_name(it->get_ref<const std::string&>());
    if (auto it = value.find("startedAt"); it != value.end()) e.started_at = json_millis(*it);
    if (auto it = value.find("updatedAt"); it != value.end()) e.updated_at = json_millis(*it);
    if (auto it = value.find("bytes"); it != value.end()) {
        if (it->is_number_unsigned())
            e.bytes = it->get<std::uint64_t>();
        else if (it->is_number_integer())
            e.bytes =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->get<std::int64_t>()));
        else if (it->is_number_float() && it->get<double>() > 0 && it->get<double>() < 1.8e19)
            e.bytes = static_cast<std::uint64_t>(it->get<double>());
    }
    return e;
}

namespace cloud {

std::string_view state_text(RecordingState state) {
    switch (state) {
        case RecordingState::stopped:
            return "stopped";
        case RecordingState::finished:
            return "finished";
        case RecordingState::live:
            break;
    }
    return "live";
}

std::string default_recording_name(const RecordingView& recording,
                                   const std::optional<ReaderRecord>& reader) {
    double start = recording.started ? recording.start_time : 0.0;
    return fmt::format("{} \u00b7 {}", reader ? reader->name : std::string(kDefaultReaderName),
                       format_local_time(start, recording.utc_offset, "%-d %b %Y %H:%M"));
}

LiveSyncRecord new_recording_names(std::string recording_id, const RecordingView& recording,
                                   const std::optional<ReaderRecord>& reader,
                                   std::string_view typed_name) {
    LiveSyncRecord r;
    r.recording_id = std::move(recording_id);
    r.file_stamp = recording_file_stamp(recording.started ? recording.start_time : 0.0,
                                        reader ? std::string_view(reader->name) : kStampReaderName);
    r.name = truncate_name(typed_name);
    if (r.name.empty()) r.name = truncate_name(default_recording_name(recording, reader));
    return r;
}

std::string name_patch(std::string_view new_name, std::string_view current_name) {
    std::string name = truncate_name(new_name);
    return name.empty() ? truncate_name(current_name) : name;
}

ChannelMap channel_map(const RecordingView& recording) {
    ChannelMap map;
    for (const auto& s : recording.series) map[s.channel] = s.label;
    return map;
}

json recording_summary(std::uint32_t chunks, RecordingState state,
                       const std::optional<ReaderRecord>& reader, const ChannelMap& channels,
                       double now) {
    json doc = {{"status", state_text(state)},
                {"updatedAt", cloud_millis(now)},
                {"channels", channels_json(channels)},
                {"live", live_json(chunks)}};
    if (reader) {
        json r = {{"size", model_size_text(reader->model)},
                  {"device_id", reader->device_id},
                  {"name", reader->name},
                  {"channels", reader->channels}};
        if (reader->sensor_serial) r["sensor_serial"] = *reader->sensor_serial;
        doc["reader"] = std::move(r);
    }
    return doc;
}

json recording_document(const LiveSyncRecord& record, const RecordingView& recording,
                        const std::optional<ReaderRecord>& reader, const ChannelMap& channels,
                        double now) {
    json doc = {{"v", 1},
                {"app", "korvi-telemetry"},
                {"name", record.name},
                {"startedAt", cloud_millis(start_or(recording, now))}};
    merge_json(doc, recording_summary(record.chunks_sent, record.state, reader, channels, now));
    return doc;
}

StatusDocument status_document(LiveSyncRecord& record, const RecordingView& recording, double now) {
    record.last_status_time = now;
    json doc = {{"status", state_text(record.state)},
                {"updatedAt", cloud_millis(now)},
                {"live", live_json(record.chunks_sent)}};
    if (record.state == RecordingState::finished) doc["endedAt"] = cloud_millis(now);
    return {std::move(doc), recording_preview(recording)};
}

RecordingTimes recording_times(const LiveSyncRecord& record, const RecordingView& recording,
                               const std::optional<ReaderRecord>& reader, double now) {
    return {record.name,
            record.file_stamp,
            record.state,
            reader ? static_cast<std::uint8_t>(reader->model) : kNoReaderModel,
            cloud_millis(start_or(recording, now)),
            cloud_millis(now)};
}

std::vector<ChunkDocument> chunk_document(LiveSyncRecord& record, const RecordingView& recording,
                                          double up_to) {
    std::vector<ChunkDocument> out;
    if (!std::isfinite(up_to)) return out;
    const double end = std::floor(up_to);

    // Where the unsent samples begin: the first send starts at the earliest sample's second.
    double begin = record.sent_until;
    if (!std::isfinite(begin)) {
        double earliest = std::numeric_limits<double>::infinity();
        for (const auto& s : recording.series) {
            std::size_t from = record.sent_samples[s.channel];
            for (std::size_t i = from, n = s.samples.size(); i < n; ++i)
                if (std::isfinite(s.samples.time(i)))
                    earliest = std::min(earliest, s.samples.time(i));
        }
        if (!std::isfinite(earliest)) return out;
        begin = std::floor(earliest);
    }
    if (!(end > begin)) return out;

    // Per channel, the sums and counts of each second in [begin, end).
    const auto seconds = static_cast<std::size_t>(end - begin);
    struct Slots {
        std::vector<double> sum;
        std::vector<std::uint32_t> count;
    };
    std::map<std::uint32_t, Slots> slots;
    for (const auto& s : recording.series) {
        std::size_t& from = record.sent_samples[s.channel];
        const std::size_t n = s.samples.size();
        std::size_t i = from;
        for (; i < n; ++i) {
            double t = s.samples.time(i);
            if (t >= end) break;  // live samples come in time order: the rest waits
            if (!(t >= begin) || !std::isfinite(s.samples.value(i))) continue;
            auto& slot = slots[s.channel];
            if (slot.sum.empty()) {
                slot.sum.assign(seconds, 0.0);
                slot.count.assign(seconds, 0);
            }
            auto k = static_cast<std::size_t>(t - begin);
            if (k >= seconds) k = seconds - 1;
            slot.sum[k] += s.samples.value(i);
            ++slot.count[k];
        }
        from = i;
    }

    for (std::size_t c0 = 0; c0 < seconds; c0 += kChunkSeconds) {
        std::size_t c1 = std::min(seconds, c0 + kChunkSeconds);
        json channels = json::object();
        for (const auto& [id, slot] : slots) {
            bool any = false;
            json values = json::array();
            for (std::size_t k = c0; k < c1; ++k) {
                if (slot.count[k]) {
                    values.push_back(slot.sum[k] / slot.count[k]);
                    any = true;
                } else {
                    values.push_back(nullptr);
                }
            }
            if (any) channels[std::to_string(id)] = std::move(values);
        }
        if (channels.empty()) continue;
        out.push_back({record.chunks_sent++,
                       json{{"t0", begin + static_cast<double>(c0)}, {"c", std::move(channels)}}});
    }
    record.sent_until = end;
    return out;
}

json annotation_entries(std::span<const Annotation> annotations, const ChannelMap& channels) {
    json out = json::object();
    for (const auto& a : annotations) {
        json t =
            std::isfinite(a.time) ? json(std::round(a.time * 10000.0) / 10000.0) : json(nullptr);
        std::string channel = kGlobalChannel;
        if (a.channel) {
            auto it = channels.find(*a.channel);
            channel = it != channels.end() ? it->second : std::to_string(*a.channel);
        }
        out[std::to_string(a.id)] = {{"t", std::move(t)}, {"channel", channel}, {"text", a.text}};
    }
    return out;
}

std::vector<SessionDocument> session_documents(LiveSyncRecord& record,
                                               const RecordingView& recording,
                                               const std::optional<ReaderRecord>& reader,
                                               double now, bool force) {
    std::vector<SessionDocument> out;
    const bool chunk_due = now - record.last_chunk_time >= kChunkEvery;
    if (chunk_due) {
        record.last_chunk_time = now;
        double elapsed = now - start_or(recording, now);
        for (auto& c : chunk_document(record, recording, elapsed - kChunkLag))
            out.push_back({SessionDocument::Kind::chunk, c.number, std::move(c.document)});
    }
    const bool changed = !record.annotations_sent ||
                         !same_annotations(*record.annotations_sent, recording.annotations);
    if (now - record.last_status_time >= kStatusEvery) force = true;
    if (!chunk_due && !changed && !force) return out;

    ChannelMap map = channel_map(recording);
    if (changed) {
        record.annotations_sent.emplace(recording.annotations.begin(), recording.annotations.end());
        out.push_back({SessionDocument::Kind::annotations, 0,
                       annotation_entries(recording.annotations, map)});
    }
    if (force || map != record.channels_sent) {
        record.channels_sent = map;
        record.last_status_time = now;
        out.push_back({SessionDocument::Kind::summary, 0,
                       recording_summary(record.chunks_sent, record.state, reader, map, now)});
    }
    return out;
}

}  // namespace cloud
}  // namespace korvi
