#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "fixed_format.hpp"
#include "korvi/common/text.hpp"
#include "korvi/records/csv_export.hpp"
#include "korvi/records/local_time.hpp"
#include "korvi/records/recording_columns.hpp"

namespace korvi {
namespace {

using recording_csv::kSingleTemp;
using recording_csv::kSingleTime;
using recording_csv::kTempSuffix;
using recording_csv::kTimeSuffix;
constexpr std::string_view kAnnotationHeaders[] = {recording_csv::kAnnotationTime,
                                                   recording_csv::kAnnotationChannel,
                                                   recording_csv::kAnnotationText};

// Control characters become spaces, then the ends are trimmed.
std::string clean(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        std::uint32_t cp = text::next_code_point(s, i);
        // Bytes that are not UTF-8 pass through as they were; the reader replaces them.
        if (cp < 32 || (cp >= 127 && cp <= 159))
            out.push_back(' ');
        else
            out.append(s.substr(start, i - start));
    }
    return std::string(text::trim_unicode(out));
}

// A buffer of bounded size that the row loop writes through a raw pointer; full, it goes to
// the sink and is used again, so a long recording never sits in memory a second time as text.
class Output {
  public:
    explicit Output(const CsvSink& sink)
        : sink_(sink), buf_(new char[kFirstSize]), size_(kFirstSize) {}

    inline char* reserve(std::size_t n) {
        if (len_ + n > size_) [[unlikely]]
            make_room(n);
        return buf_.get() + len_;
    }
    void advance(std::size_t n) { len_ += n; }
    void put(char c) {
        *reserve(1) = c;
        ++len_;
    }
    void append(std::string_view s) {
        if (s.empty()) return;
        if (s.size() > size_ / 2) {
            // A very long cell goes out as it is rather than through the buffer.
            flush();
            if (status_) status_ = sink_(s);
            return;
        }
        std::memcpy(reserve(s.size()), s.data(), s.size());
        len_ += s.size();
    }
    bool failed() const { return !status_; }
    Status finish() {
        flush();
        return status_;
    }

  private:
    // Small files stay small; long ones reuse one buffer of the larger size.
    static constexpr std::size_t kFirstSize = std::size_t{16} << 10;
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    void flush() {
        if (len_ > 0 && status_) status_ = sink_(std::string_view(buf_.get(), len_));
        len_ = 0;
    }
    void make_room(std::size_t n) {
        if (size_ < kBufferSize) {
            const std::size_t size = std::max(std::min(size_ * 4, kBufferSize), len_ + n);
            std::unique_ptr<char[]> larger(new char[size]);
            std::memcpy(larger.get(), buf_.get(), len_);
            buf_ = std::move(larger);
            size_ = size;
            return;
        }
        flush();
        if (n > size_) {
            buf_.reset(new char[n]);
            size_ = n;
        }
    }

    const CsvSink& sink_;
    std::unique_ptr<char[]> buf_;
    std::size_t size_;
    std::size_t len_ = 0;
    Status status_;
};

// Minimal quoting: only a cell holding the delimiter, a quote or a line end is quoted, and
// the first cell of a record when it begins with "#" (the reader would take the line for a
// comment or a parameter line) or with U+FEFF (at the top of a file the reader would drop it
// as a byte-order mark), or when it is the record's only cell and empty.
void put_cell(Output& out, std::string_view cell, bool first, bool only) {
    bool quote =
        cell.find_first_of(",\"\r\n") != std::string_view::npos ||
        (first && (cell.starts_with('#') || cell.starts_with(recording_csv::kByteOrderMark))) ||
        (only && cell.empty());
    if (!quote) {
        out.append(cell);
        return;
    }
    out.put('"');
    for (char c : cell) {
        if (c == '"') out.put('"');
        out.put(c);
    }
    out.put('"');
}

void put_record(Output& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out.put(',');
        put_cell(out, cells[i], i == 0, cells.size() == 1);
    }
    out.append("\r\n");
}

template <int Decimals>
void put_exact(Output& out, double v) {
    fmt::memory_buffer exact;
    if constexpr (Decimals == 6)
        fmt::format_to(std::back_inserter(exact), "{:.6f}", v);
    else
        fmt::format_to(std::back_inserter(exact), "{:.4f}", v);
    out.append(std::string_view(exact.data(), exact.size()));
}

// "time,value" of one sample; the fast path writes both through one bounds check.
inline void put_sample(Output& out, double t, double v) {
    char* p = out.reserve(2 * kFixedFastMax + 1);
    std::size_t nt = write_fixed_fast<6>(p, t);
    if (nt) {
        p[nt] = ',';
        std::size_t nv = write_fixed_fast<4>(p + nt + 1, v);
        if (nv) {
            out.advance(nt + 1 + nv);
            return;
        }
        out.advance(nt + 1);
    } else {
        put_exact<6>(out, t);
        out.put(',');
    }
    put_exact<4>(out, v);
}

}  // namespace

std::string format_param_line(std::string_view key, std::string_view value) {
    std::string k = clean(key);
    std::replace(k.begin(), k.end(), ',', ';');
    return fmt::format("{}{},{}\r\n", recording_csv::kParamPrefix, k, clean(value));
}

Result<std::string> write_recording_csv(const CsvExport& e) {
    std::string text;
    const CsvSink append = [&](std::string_view bytes) -> Status {
        text.append(bytes);
        return {};
    };
    if (auto written = write_recording_csv(e, append); !written) return Error{written.error()};
    return text;
}

Status write_recording_csv(const CsvExport& e, const CsvSink& sink) {
    std::size_t rows = 0;
    for (const auto& c : e.channels) rows = std::max(rows, c.samples.size());
    if (e.annotations) rows = std::max(rows, e.annotations->size());

    Output out(sink);
    for (const auto& [key, value] : e.parameters) out.append(format_param_line(key, value));

    std::vector<std::string> header;
    if (e.single) {
        header = {std::string(kSingleTime), std::string(kSingleTemp)};
    } else {
        for (const auto& c : e.channels) {
            for (auto suffix : {kTimeSuffix, kTempSuffix}) {
                std::string& h = header.emplace_back();
                h.reserve(c.label.size() + suffix.size());
                h.append(c.label).append(suffix);
            }
        }
    }
    if (e.annotations)
        for (auto h : kAnnotationHeaders) header.emplace_back(h);
    if (header.empty()) return out.finish();
    put_record(out, header);

    const std::size_t cells_per_row =
        (e.single ? 2 : 2 * e.channels.size()) + (e.annotations ? 3 : 0);
    // The row loop reads the columns through a small flat table rather than their views: one
    // pointer pair per column into the chunk that holds the rows at hand, moved on chunk by chunk.
    struct Column {
        const double* t = nullptr;
        const double* v = nullptr;
        std::size_t n = 0;  // samples of this chunk
    };
    std::vector<Column> columns(e.single ? 0 : e.channels.size());
    // Room for the number cells of one row when every number takes the fast path.
    const std::size_t row_room = e.channels.size() * (2 * kFixedFastMax + 2);
    const CsvColumn* single = e.single && !e.channels.empty() ? &e.channels.front() : nullptr;
    for (std::size_t m = 0; m < rows && !out.failed(); ++m) {
        const std::size_t at = m & (kSampleChunkSize - 1);
        if (at == 0) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                const SamplePiece p = e.channels[k].samples.piece(m >> kSampleChunkShift);
                columns[k] = {p.times.data(), p.values.data(), p.times.size()};
            }
        }
        bool first = true;
        auto separate = [&] {
            if (!first) out.put(',');
            first = false;
        };
        if (e.single) {
            // One column pair whatever the channel count; the first channel fills it.
            separate();
            if (single && m < single->samples.size()) {
                put_sample(out, single->samples.time(m), single->samples.value(m));
            } else {
                out.put(',');
            }
            first = false;
        } else {
            // The whole row is written through a local pointer into room made once for it;
            // only a number outside the fast range leaves it for the exact path.
            char* p = out.reserve(row_room);
            char* start = p;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                const Column& c = columns[k];
                *p = ',';
                p += k != 0;
                if (at >= c.n) [[unlikely]] {
                    *p++ = ',';
                    continue;
                }
                std::size_t nt = write_fixed_fast<6>(p, c.t[at]);
                std::size_t nv = nt ? write_fixed_fast<4>(p + nt + 1, c.v[at]) : 0;
                if (nv) [[likely]] {
                    p[nt] = ',';
                    p += nt + 1 + nv;
                    continue;
                }
                out.advance(static_cast<std::size_t>(p - start));
                put_sample(out, c.t[at], c.v[at]);
                p = start = out.reserve(row_room);
            }
            out.advance(static_cast<std::size_t>(p - start));
            first = columns.empty();
        }
        if (e.annotations) {
            const auto* row = m < e.annotations->size() ? &(*e.annotations)[m] : nullptr;
            for (int k = 0; k < 3; ++k) {
                bool lead = first;
                separate();
                put_cell(out, row ? std::string_view((*row)[k]) : std::string_view(), lead,
                         cells_per_row == 1);
            }
        }
        out.append("\r\n");
    }
    return out.finish();
}

std::vector<ParamRow> recording_header(const RecordingHeaderInput& in) {
    std::vector<ParamRow> rows;
    auto add = [&](std::string key, std::string value) {
        if (!text::trim_unicode(value).empty()) rows.emplace_back(std::move(key), std::move(value));
    };
    add("KORVI Vovuduviv", std::string(kAppVersion));
    add("Project", in.project);
    if (in.start_time)
        add("Start time",
            format_local_time(*in.start_time, in.utc_offset, "%Y-%m-%dT%H:%M:%S%.6f%:z"));
    if (in.reader && (!in.recording_reader_id || *in.recording_reader_id == in.reader->device_id)) {
        add("Reader Name", in.reader->name);
        add("Reader ID", in.reader->label);
        add("Firmware", in.reader->firmware.value_or(""));
    }
    switch (in.connection) {
        case 0:
            add("Connection", "USB");
            break;
        case 1:
            add("Connection", "Bluetooth");
            break;
        case 2:
            add("Connection", "Simulated");
            break;
        default:
            break;
    }
    if (in.user) {
        add("User", in.user->name);
        add("User email", in.user->email);
    }
    for (const auto& [default_label, user_label] : in.channel_labels)
        add("Channel " + default_label, user_label);
    return rows;
}

}  // namespace korvi
