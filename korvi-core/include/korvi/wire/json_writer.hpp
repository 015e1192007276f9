// Compact JSON written straight into a byte buffer, by the program's rules: members in the
// order given, texts repaired to UTF-8, non-finite floats as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvi {

// Appends to a buffer the caller owns (and may reuse). The writer keeps no structure of its
// own: callers open and close objects and arrays in order, and it inserts the commas.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The member name of the next value inside an object. Names are the program's own
    // identifiers and are written as given, without escaping.
    void key(std::string_view name) {
        // One append per member: the view writes thousands of them.
        char buf[64];
        std::size_t n = 0;
        if (need_comma_) buf[n++] = ',';
        if (name.size() > sizeof buf - 4) {
            out_.append(buf, n);
            out_.push_back('"');
            out_.append(name);
            out_.append("\":", 2);
        } else {
            buf[n++] = '"';
            name.copy(buf + n, name.size());
            n += name.size();
            buf[n++] = '"';
            buf[n++] = ':';
            out_.append(buf, n);
        }
        need_comma_ = false;
    }

    void null() {
        separate();
        out_.append("null", 4);
    }
    void boolean(bool v) {
        separate();
        if (v)
            out_.append("true", 4);
        else
            out_.append("false", 5);
    }
    void number(std::uint64_t v);
    void number(std::int64_t v);
    void number(std::uint32_t v) { number(static_cast<std::uint64_t>(v)); }
    void number(std::uint8_t v) { number(static_cast<std::uint64_t>(v)); }
    // Shortest round-trip form; NaN and the infinities have no JSON form and are written null.
    void number(double v);
    // Escapes what JSON requires; bytes that are not UTF-8 become U+FFFD.
    void string(std::string_view text);

    void optional_string(const std::optional<std::string>& text) {
        if (text)
            string(*text);
        else
            null();
    }
    void optional_number(const std::optional<double>& v) {
        if (v)
            number(*v);
        else
            null();
    }

  private:
    void separate() {
        if (need_comma_) out_.push_back(',');
        need_comma_ = true;
    }
    void open(char c) {
        separate();
        out_.push_back(c);
        need_comma_ = false;
    }
    void close(char c) {
        out_.push_back(c);
        need_comma_ = true;
    }

    std::string& out_;
    bool need_comma_ = false;  // a value was written at this level and the next needs a ','
};

// Appends `text` as a JSON string literal (quotes included) with the escaping above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace korvi
