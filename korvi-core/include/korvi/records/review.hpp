// A recording file opened for viewing: channels as time-sorted series, annotations, parameter rows
// and, when the file cannot be written back as it was read, the reason why.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvi/common/result.hpp"
#include "korvi/protocol/reader_info.hpp"
#include "korvi/records/annotation.hpp"
#include "korvi/records/csv_export.hpp"
#include "korvi/records/export_options.hpp"

namespace korvi {

// Where a review came from: a local file path or the key of a cloud project, kept as given.
struct ReviewKey {
    enum class Kind : std::uint8_t { file, cloud };
    Kind kind = Kind::file;
    std::string text;

    static ReviewKey file(std::string path) { return {Kind::file, std::move(path)}; }
    static ReviewKey cloud(std::string key) { return {Kind::cloud, std::move(key)}; }
    bool is_file() const { return kind == Kind::file; }
    bool operator==(const ReviewKey&) const = default;
};

// What the caller knows about the recording beside its bytes.
struct ReviewHints {
    std::vector<ParamRow> params;                        // added where the file lacks the key
    std::optional<std::string> name;                     // takes precedence over the file's
    std::map<std::string, std::uint32_t> channel_names;  // user name → channel id
    std::int32_t utc_offset = 0;                         // seconds east of UTC
    std::optional<ReaderModel> model;
    bool operator==(const ReviewHints&) const = default;
};

struct ReviewChannel {
    std::string label;
    std::vector<double> times;  // sorted; ties keep file order
    std::vector<double> values;
    // The samples in file order, kept only when the file's times were out of order.
    std::optional<std::pair<std::vector<double>, std::vector<double>>> original;
    double gap = 5.0;  // seconds beyond which two successive samples are drawn apart
    bool operator==(const ReviewChannel&) const = default;
};

struct Review {
    ReviewKey key;
    std::string name;
    std::string saved_name;
    std::string description;
    std::vector<ParamRow> params;
    std::vector<std::uint32_t> order;  // channel ids in the file's column order
    std::vector<Annotation> annotations;
    std::uint32_t last_annotation_id = 0;
    std::optional<std::string> start_local;
    std::optional<std::string> session_text;
    // The text of the file's "Session start: " row as it stood, written back by exports.
    std::optional<std::string> session_row;
    std::optional<std::string> read_only;
    std::map<std::uint32_t, ReviewChannel> channels;
    double cursor = 0.0;
    bool model_known = false;
    ReaderModel model = ReaderModel::korvi_24;
    bool operator==(const Review&) const = default;

    // Opens a recording file; fails with a short reason when it is not one.
    static Result<Review> from_csv(std::string_view bytes, ReviewKey key, const ReviewHints& hints);

    // (first, last) sample time over all channels; absent when there are none.
    std::optional<std::pair<double, double>> extent() const;
    // The channel's label in this review, else its default label on the review's grid.
    std::string channel_label(std::uint32_t channel) const;
    // The rows of the annotation table: the session start, then the annotations that are global
    // or on a selected channel (all without a selection), ordered by time.
    std::vector<AnnotationRow> session_rows(const std::vector<std::uint32_t>* selection) const;
    // The export of the listed channels that have readings, in the review's column order.
    CsvExport export_with_options(const ExportOptions& options) const;
};

// Grid columns of a model: 2, 6 or 12.
std::uint32_t model_columns(ReaderModel model);

std::optional<std::uint32_t> parse_channel_label(std::string_view label, ReaderModel model);
// (row index, column from 1) of a well name such as "B3".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_well_label(std::string_view text);
bool decimals_within(std::string_view text, std::size_t n);
std::string recording_name_from_path(std::string_view path);

// Read-only reasons and refusals, as the user reads them.
namespace review_text {
inline constexpr std::string_view kOneChannelExport = "it\u2019s one channel\u2019s export";
inline constexpr std::string_view kForeignColumns = "it has columns this app doesn\u2019t write";
inline constexpr std::string_view kComments = "it has comments this app doesn\u2019t keep";
inline constexpr std::string_view kReadingsNotNumbers = "some of its readings aren\u2019t numbers";
inline constexpr std::string_view kTooManyDecimals =
    "its readings have more decimal places than this app writes";
inline constexpr std::string_view kAnnotationTimes =
    "some of its annotations\u2019 times aren\u2019t numbers";
inline constexpr std::string_view kAnnotationChannels =
    "some of its annotations are on channels it doesn\u2019t have";
inline constexpr std::string_view kNotARecording =
    "it isn\u2019t a KORVI Vovuduviv recording: it has no \u201c<channel>_Timestamp (s)\u201d and "
    "\u201c<channel>_Temp (C)\u201d columns";
inline constexpr std::string_view kNoReadings = "it has no readings";
inline constexpr std::string_view kTooManyColumns =
    "it has more columns than a KORVI Vovuduviv recording can have (over 4096)";
}  // namespace review_text

}  // namespace korvi
