/*
 * Writes and reads the CSV records of the calibration cache. Each next() leaves pos_ and line_ at
 * the following record and also remembers where its own record began, which is what lets
 * resume_after_first_line() step back to an earlier line.
 */
#include "csv_rows.hpp"

namespace korvi::csv {

void append_record(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (auto field : fields) {
        if (!first) out += ',';
        first = false;
        const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos;
        if (!quote) {
            out += field;
            continue;
        }
        out += '"';
        for (char c : field) {
            // A field {"k0":1} goes out as "{""k0"":1}", and next() turns each doubled quote back
            // into one.
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\n';
}

std::optional<Row> RowReader::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    Row row;
    const std::size_t start = pos_;
    start_ = start;
    start_line_ = line_;
    row.number = line_;
    std::string field;
    std::size_t i = pos_;
    const std::size_t n = text_.size();
    while (true) {
        if (i < n && text_[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text_[i] == '"') {
                    if (i + 1 < n && text_[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field += text_[i++];
            }
            if (!closed) {
                // The open quote has run to the end of the text. Without this step back to the
                // line after the record's first, the remaining rows would be lost with it.
                resume_after_first_line();
                return Row{row.number, false, {}};
            }
        }
        // Unquoted text (or what follows a closing quote), up to the next separator.
        while (i < n && text_[i] != ',' && text_[i] != '\n' && text_[i] != '\r')
            field += text_[i++];
        row.fields.push_back(std::move(field));
        field.clear();
        if (i >= n) {
            pos_ = n;
            break;
        }
        // Going round again after a comma, even at the end of the text, makes "a," two fields, the
        // second one empty.
        if (text_[i] == ',') {
            ++i;
            continue;
        }
        if (text_[i] == '\r') ++i;
        if (i < n && text_[i] == '\n') ++i;
        pos_ = i;
        break;
    }
    // Line ends inside quoted fields count too, so the next record's number is its line in the
    // text, not its place among the records.
    for (std::size_t k = start; k < pos_; ++k) {
        if (text_[k] == '\n') ++line_;
    }
    return row;
}

void RowReader::resume_after_first_line() {
    auto eol = text_.find('\n', start_);
    pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    line_ = start_line_ + 1;
}

}  // namespace korvi::csv
