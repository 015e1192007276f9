// The small CSV dialect of the calibration cache: "," between fields, '"' around a field that
// needs it, quotes doubled inside. Internal to the readings module.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi::csv {

// Appends one record ended by "\n", quoting only the fields that need it.
void append_record(std::string& out, std::initializer_list<std::string_view> fields);

struct Row {
    std::size_t number = 0;  // the line the record begins on, from 1
    bool ok = true;          // false: a quoted field never closed (fields then hold nothing)
    std::vector<std::string> fields;
};

// Reads records one at a time. A broken record costs only its own line: reading goes on at the
// next line, so the rows after it are still read.
class RowReader {
  public:
    explicit RowReader(std::string_view text) : text_(text) {}
    std::optional<Row> next();

    // Gives up on the record just read: reading goes on at the line after the one it began on,
    // so a stray quote that swallowed the following lines costs only its own line.
    void resume_after_first_line();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;       // where the last record began
    std::size_t line_ = 1;        // line number at pos_
    std::size_t start_line_ = 1;  // line number at start_
};

}  // namespace korvi::csv
