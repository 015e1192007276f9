/*
 * Holds a recording's samples by channel together with its timed notes, and builds the channel
 * lists and note rows for CSV export. start() fixes the zero that push_sample() measures from, and
 * clear() lifts it so that start() can take effect again. Notes without a channel belong to the
 * whole session and pass the channel filters used here. New samples raise data_rev, while adding,
 * moving, editing or removing a single note sets only dirty. Note rows come from
 * annotation_table(), which filters, sorts and labels them.
 */
#include "korvi/readings/recording.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "korvi/readings/channel_ids.hpp"
#include "korvi/records/local_time.hpp"

namespace korvi {

namespace {

constexpr const char* kStartTextFormat = "%Y-%m-%dT%H:%M:%S%.6f";

// Sorts by time in IEEE total order (NaN after +inf, -NaN before -inf), keeping ties in order.
bool total_order_less(double a, double b) {
    auto key = [](double x) {
        std::int64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // Flipping the lower 63 bits of a negative value gives larger magnitudes smaller keys:
        // -0.0 becomes -1 and +0.0 is 0, so -0.0 sorts first. Plain < would break the ordering
        // that std::stable_sort requires once a NaN is among the times.
        return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
    };
    return key(a) < key(b);
}

}  // namespace

void Recording::start(double now, std::int32_t offset) {
    // A second call keeps the first start, so the times already given to samples still hold.
    if (started) return;
    started = true;
    start_time = now;
    start_text = format_local_time(now, offset, kStartTextFormat);
    utc_offset = offset;
}

ChannelSeries& Recording::push_sample(std::uint32_t channel, std::int64_t age_ms, double value,
                                      double now) {
    const double base = started ? start_time : now;
    // With a start at 100, a sample arriving at 103 with an age of 500 ms gets 2.5. Before start()
    // the base is now itself, and the same sample gets -0.5.
    const double t = (now - base) - static_cast<double>(age_ms) / 1000.0;
    ChannelSeries& s = series[channel];
    s.samples.push_back(t, value);
    s.last_seen = now;
    s.seen = true;
    dirty = true;
    ++data_rev;
    return s;
}

const ChannelSeries* Recording::find(std::uint32_t channel) const {
    auto it = series.find(channel);
    return it == series.end() ? nullptr : &it->second;
}

std::optional<std::pair<double, double>> Recording::time_bounds() const {
    std::optional<double> first, last;
    for (const auto& [id, s] : series) {
        if (s.samples.empty()) continue;
        // The first and last samples stand for the channel's ends, which relies on samples having
        // been added in time order. Channels spanning 0.5 to 8 and 2 to 12 give 0.5 to 12; an end
        // that is NaN is passed over.
        const double f = s.samples.time(0), l = s.samples.time(s.samples.size() - 1);
        if (!std::isnan(f) && (!first || f < *first)) first = f;
        if (!std::isnan(l) && (!last || l > *last)) last = l;
    }
    if (!first || !last || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

bool Recording::has_samples() const {
    return std::any_of(series.begin(), series.end(),
                       [](const auto& e) { return !e.second.samples.empty(); });
}

bool Recording::has_data() const {
    if (!reader_id) return false;
    return has_samples() || started;
}

std::uint32_t Recording::add_annotation(std::optional<std::uint32_t> channel,
                                        std::optional<double> time, std::string text) {
    double at = 0;
    if (time) {
        at = *time;
    } else if (auto bounds = time_bounds()) {
        at = bounds->second;
    }
    // clear() leaves this counter alone, so a removed note's id is not given to a later one.
    const std::uint32_t id = ++last_annotation_id;
    annotations.push_back(Annotation{std::move(text), channel, at, id});
    dirty = true;
    return id;
}

bool Recording::move_annotation(std::uint32_t id, double time) {
    auto it = std::find_if(annotations.begin(), annotations.end(),
                           [id](const Annotation& a) { return a.id == id; });
    if (it == annotations.end()) return false;
    // A time that is no number would poison the file and the graph: the note stays put.
    if (!std::isfinite(time)) return false;
    std::optional<std::pair<double, double>> bounds;
    // A channel's note is held within that channel's own samples; while the channel has none, any
    // finite time is accepted.
    if (it->channel) {
        if (const auto* s = find(*it->channel); s && !s->samples.empty()) {
            bounds = std::pair{s->samples.time(0), s->samples.time(s->samples.size() - 1)};
        }
    } else {
        bounds = time_bounds();
    }
    // std::clamp is undefined when the low bound exceeds the high one, and this test also fails
    // for NaN bounds. With bounds 0.5 to 12, a move to 15 lands on 12, and a note already at 12 is
    // reported as not moved.
    if (bounds && bounds->first <= bounds->second)
        time = std::clamp(time, bounds->first, bounds->second);
    if (time == it->time) return false;
    it->time = time;
    dirty = true;
    return true;
}

bool Recording::remove_annotation(std::uint32_t id) {
    const auto before = annotations.size();
    std::erase_if(annotations, [id](const Annotation& a) { return a.id == id; });
    if (annotations.size() == before) return false;
    dirty = true;
    return true;
}

bool Recording::edit_annotation(std::uint32_t id, std::string text) {
    if (!replace_annotation_text(annotations, id, std::move(text))) return false;
    dirty = true;
    return true;
}

void Recording::clear() {
    // Only the contents of each channel go. The entries and their labels stay, so a label set
    // earlier still names its channel afterwards.
    for (auto& [id, s] : series) {
        s.samples.clear();
        s.last_seen.reset();
        s.frequency.reset();
        s.tag.reset();
        s.lowest_led.reset();
        s.seen = false;
    }
    annotations.clear();
    started = false;
    start_text.reset();
    utc_offset = 0;
    file_name.reset();
    dirty = false;
    ++data_rev;
    ++clear_count;
}

void Recording::remove_board_channels() {
    std::erase_if(series, [](const auto& e) { return e.first >= kBoardBase; });
    // Notes go with their channels, as they would otherwise name channels that are gone; notes
    // without a channel stay.
    std::erase_if(annotations,
                  [](const Annotation& a) { return a.channel && *a.channel >= kBoardBase; });
    ++data_rev;
}

std::string Recording::channel_label(std::uint32_t channel, std::uint32_t columns) const {
    if (const auto* s = find(channel); s && s->label) return *s->label;
    // The qualifier is needed: the bare name would find this member function, which would then
    // call itself without end.
    return korvi::channel_label(channel, columns);
}

CsvExport Recording::to_csv_export(std::uint32_t columns) const {
    CsvExport out;
    for (const auto& [id, s] : series) {
        if (s.samples.empty()) continue;
        out.channels.emplace_back(channel_label(id, columns), s.samples.view());
    }
    out.annotations = annotation_rows(std::nullopt, columns);
    return out;
}

std::optional<CsvExport> Recording::export_channel(std::uint32_t channel,
                                                   std::uint32_t columns) const {
    const auto* s = find(channel);
    if (!s || s->samples.empty()) return std::nullopt;
    CsvExport out;
    out.channels.emplace_back(channel_label(channel, columns), s->samples.view());
    out.annotations = annotation_rows(channel, columns);
    return out;
}

std::vector<AnnotationRow> Recording::annotation_rows(std::optional<std::uint32_t> only,
                                                      std::uint32_t columns) const {
    return annotation_table(
        start_text, annotations,
        [only](const Annotation& a) { return !only || !a.channel || *a.channel == *only; },
        [this, columns](std::uint32_t ch) { return channel_label(ch, columns); });
}

bool replace_annotation_text(std::vector<Annotation>& annotations, std::uint32_t id,
                             std::string text) {
    for (auto& a : annotations) {
        if (a.id == id) {
            a.text = std::move(text);
            return true;
        }
    }
    return false;
}

std::vector<AnnotationRow> annotation_table(
    const std::optional<std::string>& start_text, std::span<const Annotation> annotations,
    const std::function<bool(const Annotation&)>& keep,
    const std::function<std::string(std::uint32_t)>& label_of) {
    std::vector<AnnotationRow> rows;
    // The start row stays first and reads 0.00 even when a note has a negative time, because only
    // the notes are sorted.
    if (start_text) rows.push_back({"0.00", kGlobalChannel, "Session start: " + *start_text});
    std::vector<const Annotation*> kept;
    for (const auto& a : annotations) {
        if (keep(a)) kept.push_back(&a);
    }
    // The sort moves pointers, so the caller's notes keep their own order, and notes with equal
    // times stay in the order they were added.
    std::stable_sort(kept.begin(), kept.end(), [](const Annotation* x, const Annotation* y) {
        return total_order_less(x->time, y->time);
    });
    for (const auto* a : kept) {
        rows.push_back({fmt::format("{:.6f}", a->time),
                        a->channel ? label_of(*a->channel) : kGlobalChannel, a->text});
    }
    return rows;
}

std::vector<AnnotationRow> session_rows(const std::optional<std::string>& start_text,
                                        std::span<const Annotation> annotations,
                                        const std::optional<std::set<std::uint32_t>>& selection,
                                        const std::function<std::string(std::uint32_t)>& label_of) {
    return annotation_table(
        start_text, annotations,
        [&selection](const Annotation& a) {
            // No selection keeps every note, whereas an empty set keeps only the notes without a
            // channel.
            return !selection || !a.channel || selection->count(*a.channel) > 0;
        },
        label_of);
}

}  // namespace korvi
