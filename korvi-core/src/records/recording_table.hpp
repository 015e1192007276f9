// The header row of a recording CSV and the channel column pairs it names, shared by the
// review reader and the previews.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvi {

// The header row's cells, copied into one buffer so they outlive the reader's next record.
class HeaderRow {
  public:
    HeaderRow() = default;
    explicit HeaderRow(const std::vector<std::string_view>& cells);

    std::size_t size() const { return spans_.size(); }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(text_).substr(spans_[i].first, spans_[i].second);
    }
    std::optional<std::size_t> find(std::string_view name) const;

  private:
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// A channel's time and temperature columns.
struct ColumnPair {
    std::size_t time = 0, temp = 0;
    std::string_view label;  // a view into the header row
    std::size_t first() const { return time < temp ? time : temp; }
};

// The pairs in the order of their time columns. A label that several channels share pairs
// each time column with the next temperature column of that label not taken yet, so no channel
// gets another's readings.
std::vector<ColumnPair> pair_columns(const HeaderRow& header);

// Indices into `pairs` by their first column, so a row walks only the pairs its cells reach.
std::vector<std::size_t> pairs_by_first_column(const std::vector<ColumnPair>& pairs);

}  // namespace korvi
