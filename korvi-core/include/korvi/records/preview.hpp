// Recording previews: one 48-character trace per channel for the project browser, and the
// cloud document that stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/records/recording_view.hpp"

namespace korvi {

inline constexpr std::size_t kPreviewBins = 48;
inline constexpr double kPreviewMinSpan = 1.0;

// One channel's samples in pieces; only pairs with both finite count.
struct PreviewSeries {
    PreviewSeries() = default;
    // The first min(times, values) pairs, borrowed.
    PreviewSeries(std::span<const double> times, std::span<const double> values);
    // The samples of a view, borrowed: the view must outlive this.
    explicit PreviewSeries(const SamplesView& samples) : pieces(samples.pieces()) {}
    std::vector<SamplePiece> pieces;
};

struct PreviewTraces {
    std::vector<std::string> traces;  // one per input channel, in input order
    double t0 = 0.0;                  // smallest sample time
    double t1 = 0.0;                  // largest sample time
    double lo = 0.0;                  // value of level 0
    double hi = 0.0;                  // value of level 63
    std::uint32_t version = 1;
    bool operator==(const PreviewTraces&) const = default;
};

// One preview read back from a document listing.
struct StoredPreview {
    std::string id;
    std::vector<std::string> traces;
    std::string note;
    bool operator==(const StoredPreview&) const = default;
};

using PreviewBins = std::vector<std::optional<double>>;

// The mean of each of n equal time slices from t0 over span, gaps between filled bins interpolated.
PreviewBins preview_bins(const PreviewSeries& series, std::size_t n, double t0, double span);
// One character per bin: "~" when empty, else the level 0..63 between lo and hi.
std::string encode_trace(const PreviewBins& bins, double lo, double hi);
std::vector<std::string> encode_preview_traces(const std::vector<PreviewBins>& bins, double lo,
                                               double hi);

// Nothing when there is no channel or no finite sample.
std::optional<PreviewTraces> preview_traces(std::span<const PreviewSeries> channels,
                                            std::size_t bins = kPreviewBins,
                                            double min_span = kPreviewMinSpan);

// The live recording's wells (channels below 100) that hold samples, in channel order.
std::optional<PreviewTraces> recording_preview(const RecordingView& recording);
// A recording CSV file's channels, block references and board sensors left out.
std::optional<PreviewTraces> preview_from_csv(std::string_view bytes);
// The live chunk records of the cloud database: {"t0": s, "c": {"<ch>": [v per second]}} each.
std::optional<PreviewTraces> decode_live_chunks(const nlohmann::json& chunks);

// The typed fields of the preview document: {"preview": {...}, "of": note}.
nlohmann::json preview_document(const PreviewTraces& traces, std::string_view note);
// One element of a document listing's "documents"; nothing when it holds no preview.
std::optional<StoredPreview> firestore_preview_fields(const nlohmann::json& document);

nlohmann::json firestore_string(std::string_view text);
nlohmann::json firestore_number(double value);
nlohmann::json firestore_pair(double a, double b);

}  // namespace korvi
