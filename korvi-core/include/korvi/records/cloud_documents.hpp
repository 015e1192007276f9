// The JSON documents that describe a recording in the cloud, and the names and stamps of
// recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/protocol/reader_info.hpp"
#include "korvi/records/annotation.hpp"
#include "korvi/records/preview.hpp"
#include "korvi/records/recording_view.hpp"

namespace korvi {

// Longest recording name, in characters.
inline constexpr std::size_t kMaxNameChars = 120;

// round(seconds × 1000) as integer milliseconds; 0 for NaN, saturating at the int64 bounds.
std::int64_t cloud_millis(double seconds);

// ASCII letters, digits, '_' and '-' kept; every other character becomes '-'.
std::string sanitize_file_name(std::string_view text);
// Trimmed of Unicode white space, then the first n characters (not bytes).
std::string truncate_name(std::string_view text, std::size_t n = kMaxNameChars);
// "{UTC start %Y%m%dT%H%M%SZ}-{sanitized reader name}".
std::string recording_file_stamp(double start_seconds, std::string_view reader_name);

// "users/{uid}/recordings/{id}/data.csv.gz": the stored gzip CSV of a recording.
std::string recording_object_path(std::string_view uid, std::string_view recording_id);
// "recordings/{uid}/{id}": the database node of a recording's record.
std::string recording_record_path(std::string_view uid, std::string_view recording_id);

// Merges source into target member by member; objects under the same key merge in turn.
void merge_json(nlohmann::json& target, const nlohmann::json& source);

// The model size texts of the documents: "korvi-4", "korvi-24", "korvi-96".
std::string_view model_size_text(ReaderModel model);

// One project of the account's recordings listing.
struct ProjectEntry {
    std::string id;
    std::string name;
    std::string description;
    std::string reader;
    std::optional<ReaderModel> size;  // from the "size" text
    std::string status;               // "live", "stopped", "finished" or what the cloud holds
    std::int64_t started_at = 0;      // milliseconds
    std::int64_t updated_at = 0;      // milliseconds
    std::string file;
    std::uint64_t bytes = 0;
    bool operator==(const ProjectEntry&) const = default;

    // Missing or mistyped keys keep their defaults; never fails.
    static ProjectEntry from_json(std::string id, const nlohmann::json& value);
};

namespace cloud {

enum class RecordingState : std::uint8_t { live = 0, stopped = 1, finished = 2 };
std::string_view state_text(RecordingState state);

// The model byte that stands for "no reader".
inline constexpr std::uint8_t kNoReaderModel = 255;

// The connected reader as the documents describe it.
struct ReaderRecord {
    ReaderModel model = ReaderModel::korvi_24;
    std::string device_id;
    std::string name;
    std::uint32_t channels = 0;
    std::optional<std::string> sensor_serial;
};

// Channel number → label, as the cloud shows it.
using ChannelMap = std::map<std::uint32_t, std::string>;

// What the sync side keeps of a live recording while it runs.
struct LiveSyncRecord {
    std::string recording_id;
    std::string file_stamp;
    std::string name;
    std::uint32_t chunks_sent = 0;
    RecordingState state = RecordingState::live;
    double last_chunk_time = -std::numeric_limits<double>::infinity();
    double last_status_time = -std::numeric_limits<double>::infinity();
    std::optional<std::vector<Annotation>> annotations_sent;
    ChannelMap channels_sent;
    // Chunks hold whole seconds; every sample before this second has been sent (samples that
    // arrive later for a second already sent are not sent again).
    double sent_until = -std::numeric_limits<double>::infinity();
    std::map<std::uint32_t, std::size_t> sent_samples;  // per channel, samples looked at so far
};

LiveSyncRecord new_recording_names(std::string recording_id, const RecordingView& recording,
                                   const std::optional<ReaderRecord>& reader,
                                   std::string_view typed_name);

// "{reader name or "KORVI reader"} · {local start "%-d %b %Y %H:%M"}".
std::string default_recording_name(const RecordingView& recording,
                                   const std::optional<ReaderRecord>& reader);

// The name a rename sends: the new name cut to 120 characters, or the current one when blank.
std::string name_patch(std::string_view new_name, std::string_view current_name);

ChannelMap channel_map(const RecordingView& recording);

nlohmann::json recording_summary(std::uint32_t chunks, RecordingState state,
                                 const std::optional<ReaderRecord>& reader,
                                 const ChannelMap& channels, double now);
nlohmann::json recording_document(const LiveSyncRecord& record, const RecordingView& recording,
                                  const std::optional<ReaderRecord>& reader,
                                  const ChannelMap& channels, double now);

struct StatusDocument {
    nlohmann::json status;
    std::optional<PreviewTraces> preview;  // for the preview document
};
// Sets the record's last status time to now.
StatusDocument status_document(LiveSyncRecord& record, const RecordingView& recording, double now);

struct RecordingTimes {
    std::string name;
    std::string file_stamp;
    RecordingState state = RecordingState::live;
    std::uint8_t model = kNoReaderModel;
    std::int64_t started_at = 0;
    std::int64_t updated_at = 0;
};
RecordingTimes recording_times(const LiveSyncRecord& record, const RecordingView& recording,
                               const std::optional<ReaderRecord>& reader, double now);

// Longest stretch one chunk document covers, in seconds.
inline constexpr std::uint32_t kChunkSeconds = 60;

struct ChunkDocument {
    std::uint32_t number = 0;  // the chunk's number, "{:06}" in its path
    nlohmann::json document;   // {"t0": s, "c": {"<ch>": [mean per second or null]}}
};
// The chunks of the samples before up_to (seconds from the start) not sent yet; advances the
// record.
std::vector<ChunkDocument> chunk_document(LiveSyncRecord& record, const RecordingView& recording,
                                          double up_to);

nlohmann::json annotation_entries(std::span<const Annotation> annotations,
                                  const ChannelMap& channels);

struct SessionDocument {
    enum class Kind : std::uint8_t { chunk, annotations, summary };
    Kind kind = Kind::chunk;
    std::uint32_t chunk = 0;  // for Kind::chunk
    nlohmann::json document;
};
// What to send now while a recording is live; empty when nothing is due.
std::vector<SessionDocument> session_documents(LiveSyncRecord& record,
                                               const RecordingView& recording,
                                               const std::optional<ReaderRecord>& reader,
                                               double now, bool force);

}  // namespace cloud
}  // namespace korvi
