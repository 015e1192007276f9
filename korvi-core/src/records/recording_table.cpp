#include "recording_table.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "korvi/records/recording_columns.hpp"

namespace korvi {

HeaderRow::HeaderRow(const std::vector<std::string_view>& cells) {
    std::size_t total = 0;
    for (std::string_view c : cells) total += c.size();
    text_.reserve(total);
    spans_.reserve(cells.size());
    for (std::string_view c : cells) {
        spans_.emplace_back(text_.size(), c.size());
        text_.append(c);
    }
}

std::optional<std::size_t> HeaderRow::find(std::string_view name) const {
    for (std::size_t i = 0; i < size(); ++i)
        if ((*this)[i] == name) return i;
    return std::nullopt;
}

std::vector<ColumnPair> pair_columns(const HeaderRow& header) {
    using recording_csv::kTempSuffix;
    using recording_csv::kTimeSuffix;
    // Temperature columns by label, first one last, so that wide files pair in one pass.
    std::map<std::string_view, std::vector<std::size_t>> temps;
    for (std::size_t j = header.size(); j-- > 0;) {
        std::string_view h = header[j];
        if (h.ends_with(kTempSuffix))
            temps[h.substr(0, h.size() - kTempSuffix.size())].push_back(j);
    }
    std::vector<ColumnPair> pairs;
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string_view h = header[i];
        if (!h.ends_with(kTimeSuffix)) continue;
        std::string_view label = h.substr(0, h.size() - kTimeSuffix.size());
        auto it = temps.find(label);
        if (it == temps.end() || it->second.empty()) continue;
        pairs.push_back({i, it->second.back(), label});
        it->second.pop_back();
    }
    return pairs;
}

std::vector<std::size_t> pairs_by_first_column(const std::vector<ColumnPair>& pairs) {
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return pairs[a].first() < pairs[b].first(); });
    return order;
}

}  // namespace korvi
