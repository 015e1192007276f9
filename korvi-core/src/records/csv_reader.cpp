#include "csv_reader.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace korvi {
namespace {

// The bytes that may end an unquoted cell: the delimiter and the line ends.
constexpr auto kEnds = [] {
    std::array<bool, 256> ends{};
    ends[','] = ends['\n'] = ends['\r'] = true;
    return ends;
}();

// High bit set in each byte of the word equal to c, and possibly in bytes above such a byte
// (a borrow): the lowest one set is always exact, which is all a scan needs.
constexpr std::uint64_t byte_is(std::uint64_t word, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHighs;
}

}  // namespace

bool CsvReader::next(std::vector<std::string_view>& cells, std::size_t max_cells) {
    cells.clear();
    record_cells_ = 0;
    const char* const data = text_.data();
    const std::size_t n = text_.size();

    // Skip comment lines at the start of a record. Empty lines are no records either.
    for (;;) {
        if (pos_ >= n) return false;
        char c = data[pos_];
        if ((c == '#' && skip_comments_) || c == '\n' ||
            (c == '\r' && pos_ + 1 < n && data[pos_ + 1] == '\n') || (c == '\r' && pos_ + 1 == n)) {
            const void* nl = std::memchr(data + pos_, '\n', n - pos_);
            pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : n;
            ++line_;
            continue;
        }
        break;
    }

    record_line_ = line_;
    scratch_.clear();
    spans_.clear();
    bool has_scratch = false;

    for (;;) {
        // One cell starts at pos_.
        const bool keep = record_cells_ < max_cells;
        ++record_cells_;
        if (pos_ < n && data[pos_] == '"') {
            std::size_t start = scratch_.size();
            ++pos_;
            for (;;) {
                const void* q = std::memchr(data + pos_, '"', n - pos_);
                if (!q) {
                    error_ = fmt::format("a quoted field that begins on line {} is not closed",
                                         record_line_);
                    return false;
                }
                auto qpos = static_cast<std::size_t>(static_cast<const char*>(q) - data);
                for (std::size_t k = pos_; k < qpos; ++k)
                    if (data[k] == '\n') ++line_;
                if (keep) scratch_.append(data + pos_, qpos - pos_);
                pos_ = qpos + 1;
                if (pos_ < n && data[pos_] == '"') {
                    if (keep) scratch_.push_back('"');
                    ++pos_;
                    continue;
                }
                break;
            }
            // Text after the closing quote up to the delimiter belongs to the cell, as readers
            // of hand-edited files expect.
            while (pos_ < n && data[pos_] != ',' && data[pos_] != '\n' &&
                   !(data[pos_] == '\r' && (pos_ + 1 == n || data[pos_ + 1] == '\n'))) {
                if (keep) scratch_.push_back(data[pos_]);
                ++pos_;
            }
            if (keep) {
                // The scratch text may still move while it grows: the view is set at the end.
                spans_.push_back(cells.size());
                spans_.push_back(start);
                spans_.push_back(scratch_.size() - start);
                cells.emplace_back();
                has_scratch = true;
            }
        } else {
            std::size_t start = pos_;
            // Eight bytes at a time while they last: the lowest byte that may end the cell is
            // found without a branch per byte; a lone '\r' inside a cell is passed over.
            bool ended = false;
            while (std::endian::native == std::endian::little && pos_ + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, data + pos_, 8);
                const std::uint64_t ends =
                    byte_is(word, ',') | byte_is(word, '\n') | byte_is(word, '\r');
                if (ends == 0) {
                    pos_ += 8;
                    continue;
                }
                pos_ += static_cast<std::size_t>(std::countr_zero(ends)) / 8;
                ended = data[pos_] != '\r' || pos_ + 1 == n || data[pos_ + 1] == '\n';
                if (ended) break;
                ++pos_;
            }
            while (!ended && pos_ < n) {
                const auto c = static_cast<unsigned char>(data[pos_]);
                if (kEnds[c]) [[unlikely]] {
                    if (c != '\r' || pos_ + 1 == n || data[pos_ + 1] == '\n') break;
                }
                ++pos_;
            }
            if (keep) cells.emplace_back(data + start, pos_ - start);
        }

        if (pos_ >= n) break;
        char c = data[pos_];
        if (c == ',') {
            ++pos_;
            if (pos_ >= n) {
                if (record_cells_ < max_cells) cells.emplace_back();
                ++record_cells_;
                break;
            }
            continue;
        }
        // End of the record.
        if (c == '\r') ++pos_;
        if (pos_ < n && data[pos_] == '\n') ++pos_;
        ++line_;
        break;
    }

    if (has_scratch) {
        for (std::size_t k = 0; k < spans_.size(); k += 3)
            cells[spans_[k]] = std::string_view(scratch_).substr(spans_[k + 1], spans_[k + 2]);
    }
    return true;
}

}  // namespace korvi
