// What a session has measured: one time series per channel, the annotations and the start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvi/records/annotation.hpp"
#include "korvi/records/csv_export.hpp"
#include "korvi/records/samples.hpp"

namespace korvi {

// The readings of one channel. Times are seconds from the recording start, values °C, kept in
// pairs in shared append-only chunks: a save or a view takes them without a copy.
struct ChannelSeries {
    Samples samples;
    std::optional<double> last_seen;   // wall-clock time of the last sample
    std::optional<std::string> label;  // the user's name for the channel

    // Per-channel state of the reading paths and LED control.
    std::optional<double> frequency;  // the latest raw reading before calibration; cleared by clear
    std::optional<std::string> tag;   // the sensor tag of the latest reading; cleared by clear
    std::optional<std::uint8_t> lowest_led;  // lowest brightness a search found; cleared by clear
    bool seen = false;                       // reported at least once since the last clear
    std::uint8_t led = 20;                   // LED brightness, percent

    std::size_t size() const { return samples.size(); }
    bool empty() const { return samples.empty(); }
    std::optional<double> latest() const {
        return samples.empty() ? std::nullopt
                               : std::optional<double>(samples.value(samples.size() - 1));
    }
};

// The live recording. Pure state with its operations; the engine calls them while it handles
// events and commands and turns the result into the CSV writer's input.
struct Recording {
    bool started = false;
    double start_time = 0;                  // wall-clock start; meaningful only while started
    std::vector<Annotation> annotations;    // insertion order
    std::uint32_t last_annotation_id = 0;   // never reset, so ids are unique for the process
    std::optional<std::string> start_text;  // local start time "%Y-%m-%dT%H:%M:%S%.6f"
    std::int32_t utc_offset = 0;            // seconds east of UTC, taken at start
    std::map<std::uint32_t, ChannelSeries> series;
    std::uint32_t data_rev = 0;            // rises on every sample and every clear
    bool dirty = false;                    // unsaved changes
    std::uint64_t clear_count = 0;         // tells a recording from its successor
    std::uint8_t connection = 3;           // 0 USB, 1 Bluetooth, 2 simulated, 3 none
    std::optional<std::string> reader_id;  // device id of the reader the recording belongs to
    std::optional<std::string> file_name;  // the save target's file, when one is chosen

    // Starts the recording at `now` unless it has started already.
    void start(double now, std::int32_t offset);

    // Appends one reading; age_ms is how much older than `now` the reading is. Returns the
    // series it went to.
    ChannelSeries& push_sample(std::uint32_t channel, std::int64_t age_ms, double value,
                               double now);

    // The series of a channel, made empty when it is new (no samples).
    ChannelSeries& channel(std::uint32_t channel) { return series[channel]; }
    const ChannelSeries* find(std::uint32_t channel) const;

    // (first, last) sample time over all channels; NaN times are skipped.
    std::optional<std::pair<double, double>> time_bounds() const;
    bool has_samples() const;
    // Whether there is anything worth saving: needs a reader that identified itself.
    bool has_data() const;

    // Adds an annotation (no time: the latest sample time, or none without samples); returns its
    // id.
    std::uint32_t add_annotation(std::optional<std::uint32_t> channel, std::optional<double> time,
                                 std::string text);
    // Moves an annotation into its channel's bounds; false when nothing changed. A time that is
    // not a finite number leaves it where it is.
    bool move_annotation(std::uint32_t id, double time);
    bool remove_annotation(std::uint32_t id);
    // Replaces an annotation's text; false when there is no annotation with that id.
    bool edit_annotation(std::uint32_t id, std::string text);

    // Forgets every sample and annotation; user labels and the annotation id counter stay.
    void clear();

    // Drops the board-sensor channels (200 and above) with their annotations.
    void remove_board_channels();

    // The user's label, else the default label on a grid of `columns`.
    std::string channel_label(std::uint32_t channel, std::uint32_t columns) const;

    // Every channel with samples, in channel order, with all annotation rows; no parameters. The
    // columns share the samples as they are now, which later appends leave alone.
    CsvExport to_csv_export(std::uint32_t columns) const;
    // One channel with the annotations of that channel and the global ones; none without samples.
    std::optional<CsvExport> export_channel(std::uint32_t channel, std::uint32_t columns) const;

    // The annotation table rows: the session start row, then the annotations that are global
    // or on `only` (all without a filter), by time.
    std::vector<AnnotationRow> annotation_rows(std::optional<std::uint32_t> only,
                                               std::uint32_t columns) const;
};

// Sets the text of the annotation with that id; true when one was found.
bool replace_annotation_text(std::vector<Annotation>& annotations, std::uint32_t id,
                             std::string text);

// The annotation table rows of any recording: the start row "0.00", "Global", "Session start: …"
// when there is a start text, then the annotations kept by `keep` ordered by time (IEEE total
// order, stable), each as time "{:.6}", its channel's label or "Global", and its text.
std::vector<AnnotationRow> annotation_table(
    const std::optional<std::string>& start_text, std::span<const Annotation> annotations,
    const std::function<bool(const Annotation&)>& keep,
    const std::function<std::string(std::uint32_t)>& label_of);

// The same rows for a recording opened for review: annotations that are global or on one of the
// selected channels (all without a selection).
std::vector<AnnotationRow> session_rows(const std::optional<std::string>& start_text,
                                        std::span<const Annotation> annotations,
                                        const std::optional<std::set<std::uint32_t>>& selection,
                                        const std::function<std::string(std::uint32_t)>& label_of);

}  // namespace korvi
