// Turns the raw bytes a reader sends into classified lines: status, error, info and readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvi {

// One reading of a data line "time, channel, value, tag".
struct Sample {
    std::string tag;        // as sent: "IR_AVG", "IR_SMD_BDTMP", "BLOCKREF2", ... (may be empty)
    std::int64_t time = 0;  // the reader's own time counter, exactly as sent
    double value = 0;       // always finite
    std::uint32_t channel = 0;  // 0..99 for sensors, 100 + n for block reference n
    bool operator==(const Sample&) const = default;
};

// A "#" line, whole and trimmed; also JSON replies other than the info record, as "# JSON: {}".
struct StatusLine {
    std::string text;
    bool operator==(const StatusLine&) const = default;
};

// A "!" line: the text after the "!", trimmed (may be empty).
struct ErrorLine {
    std::string text;
    bool operator==(const ErrorLine&) const = default;
};

// The reader's info record: a complete JSON object with "device_id" or "channels".
struct InfoLine {
    nlohmann::json value;
    bool operator==(const InfoLine& other) const { return value == other.value; }
};

// One classified input line.
struct ReaderLine : std::variant<StatusLine, ErrorLine, InfoLine, Sample> {
    using Status = StatusLine;
    using Error = ErrorLine;
    using Info = InfoLine;
    using Sample = korvi::Sample;
    using variant::variant;

    const variant& base() const { return *this; }
    bool operator==(const ReaderLine& other) const { return base() == other.base(); }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(*this);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(this);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(this);
    }
};

namespace detail {

// Follows a JSON text byte by byte across fragments, so a pending reply is checked once per
// byte instead of being parsed again in whole on every fragment, and a reply that can no
// longer become valid JSON is noticed at once.
class JsonPrefixScanner {
  public:
    enum class Verdict : std::uint8_t { partial, complete, invalid };

    // Carries on with more text; once complete, only white space may follow. The text must
    // start with "{" or "[": a reader's replies are objects, and a bare number could never
    // be told complete.
    Verdict feed(std::string_view text);
    Verdict verdict() const { return verdict_; }
    void reset() { *this = JsonPrefixScanner{}; }

    static constexpr std::size_t kMaxDepth = 64;

  private:
    enum class State : std::uint8_t;
    Verdict fail() { return verdict_ = Verdict::invalid; }
    void close_value();

    std::uint64_t stack_ = 0;  // bit d set: the container at depth d + 1 is an object
    std::uint8_t depth_ = 0;
    State state_{};
    bool in_key_ = false;       // the string being read is an object key
    std::uint8_t hex_due_ = 0;  // hex digits of a \u escape still due
    const char* literal_ = "";  // the rest of "true", "false" or "null" still due
    Verdict verdict_ = Verdict::partial;
};

}  // namespace detail

// The receive side of one link: bytes in, classified lines out. Lines may arrive split at any
// byte; the unfinished rest is kept for the next call. Malformed input is dropped silently and
// never disturbs the lines that follow; both internal buffers are bounded.
//
// One parser per link: a new link starts with a new parser, so nothing carries over.
class ReaderLineParser {
  public:
    // The most a line or a pending JSON reply may hold.
    static constexpr std::size_t kMaxLineBytes = 0x100000;
    static constexpr std::size_t kMaxJsonBytes = 0x100000;
    // How deep a JSON reply may nest; a reader's records are a few levels deep.
    static constexpr std::size_t kMaxJsonDepth = detail::JsonPrefixScanner::kMaxDepth;

    // The lines completed by these bytes, in order.
    std::vector<ReaderLine> feed(std::string_view bytes);
    std::vector<ReaderLine> feed(std::span<const std::uint8_t> bytes);

    // Appends the completed lines to `out`. With a reused `out` (cleared by the caller), data
    // lines with the usual short tags cost no heap allocation.
    void feed(std::string_view bytes, std::vector<ReaderLine>& out);
    void feed(std::span<const std::uint8_t> bytes, std::vector<ReaderLine>& out);

  private:
    // One JSON fragment (a "{" line or the rest of a ">" line); appends at most one line.
    void feed_json(std::string_view fragment, std::vector<ReaderLine>& out);
    void complete_line(std::string_view raw, std::vector<ReaderLine>& out);
    void append_to_line(std::string_view piece);
    void reset_json();

    std::string line_;
    std::string json_;
    detail::JsonPrefixScanner scan_;
};

}  // namespace korvi
