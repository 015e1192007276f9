// A CSV record reader over text held in memory: "," between cells, '"' quoting with doubled
// quotes inside, CR LF or LF line ends, and lines that begin with "#" skipped as comments.
//
// Cells are views into the text (unquoted cells) or into the reader's own scratch space (quoted
// cells); both stay valid until the next call of next(). Nothing is allocated per cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    // Reads the next record into cells. False at the end, or on an error (then error() is set).
    bool next(std::vector<std::string_view>& cells);
    const std::string& error() const { return error_; }
    // Bytes read so far.
    std::size_t position() const { return pos_; }
    // Line number (from 1) where the last record began.
    std::size_t line() const { return record_line_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t record_line_ = 0;
    std::string scratch_;
    std::vector<std::size_t> spans_;  // (cell, start, length) of each quoted cell in scratch_
    std::string error_;
};

}  // namespace korvi
