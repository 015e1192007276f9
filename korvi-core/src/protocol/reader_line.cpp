/*
 * Turns a reader's byte stream into typed lines: samples, status, errors and info. feed cuts the
 * bytes at newlines and keeps an unfinished tail in line_ for the next call; complete_line then
 * picks the kind by the first character. JSON may span several lines, so feed_json gathers
 * fragments in json_ while the prefix scanner follows the same bytes and tells whether the text is
 * partial, complete or invalid. Only a complete text goes to the full JSON parser. Lines that fit
 * no form are dropped silently. State carries over between calls, so bytes must arrive in stream
 * order.
 */
#include "korvi/protocol/reader_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "korvi/common/number.hpp"
#include "korvi/common/text.hpp"

namespace korvi {

// ---------------------------------------------------------------------------------------------
// JSON prefix scanner

namespace detail {

// The state outlives a call to feed, so a text may be cut at any byte, even inside an escape or a
// literal. Nothing marks the end of a number, so the number states end only on a following
// character that cannot belong to them.
enum class JsonPrefixScanner::State : std::uint8_t {
    start,            // nothing yet: "{" or "[" opens the text
    object_first,     // after "{": a key or "}"
    array_first,      // after "[": a value or "]"
    key,              // after "," in an object: a key
    colon,            // after a key
    value,            // after ":" or "," in an array
    after_value,      // "," or the closing bracket
    string,           // inside a key or a string value
    escape,           // after a backslash
    unicode,          // inside \uXXXX
    number_minus,     // after "-": a digit
    number_zero,      // a leading "0": fraction, exponent or the end
    number_int,       // integer digits
    number_dot,       // after ".": a digit
    number_frac,      // fraction digits
    number_exp,       // after "e": a sign or a digit
    number_exp_sign,  // after the exponent's sign: a digit
    number_exp_int,   // exponent digits
    literal,          // inside true, false or null
    done,             // the text is complete: only white space may follow
};

namespace {

bool json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool hex(char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Runs when a scalar or a container has just ended. depth_ must already count only the containers
// still open, which is why close lowers it first; at zero the outermost bracket has closed.
void JsonPrefixScanner::close_value() {
    state_ = depth_ == 0 ? State::done : State::after_value;
    if (depth_ == 0) verdict_ = Verdict::complete;
}

// Each state names what may come next. Leaving the switch by break consumes the character, while
// continue looks at the position again. The verdict covers all text since the last reset: "[1" and
// then "2]" are judged as "[12]".
JsonPrefixScanner::Verdict JsonPrefixScanner::feed(std::string_view text) {
    if (verdict_ == Verdict::invalid) return verdict_;
    const char* p = text.data();
    const char* const end = p + text.size();

    // Opens a container; false when that would nest too deep.
    auto open = [&](bool object) {
        // stack_ holds one bit per open container, 1 for an object and 0 for an array, and depth_
        // is the next free bit. For "[{" bit 0 is clear and bit 1 set, with depth_ at 2. kMaxDepth
        // must not exceed 64, as a 64-bit shift by 64 or more is undefined.
        if (depth_ >= kMaxDepth) return false;
        if (object)
            stack_ |= std::uint64_t{1} << depth_;
        else
            stack_ &= ~(std::uint64_t{1} << depth_);
        ++depth_;
        state_ = object ? State::object_first : State::array_first;
        return true;
    };
    auto close = [&](bool object) {
        if (depth_ == 0) return false;
        // The innermost container sits at bit depth_ - 1. In "[1}" that bit is 0 while the brace
        // asks for an object, so the text fails.
        const bool top_is_object = (stack_ >> (depth_ - 1)) & 1u;
        if (top_is_object != object) return false;
        --depth_;
        close_value();
        return true;
    };
    // Starts a value at *p; false when no value can start there.
    auto begin_value = [&](char c) {
        switch (c) {
            case '{':
                return open(true);
            case '[':
                return open(false);
            case '"':
                // A closing quote looks the same for keys and values, so this flag decides whether
                // a colon must follow or the value is closed.
                in_key_ = false;
                state_ = State::string;
                return true;
            case '-':
                state_ = State::number_minus;
                return true;
            case '0':
                state_ = State::number_zero;
                return true;
            case 't':
                // literal_ points at the characters still due, the first one being consumed
                // already. It points into a string constant, so it stays valid when the literal is
                // split between two calls.
                literal_ = "rue";
                state_ = State::literal;
                return true;
            case 'f':
                literal_ = "alse";
                state_ = State::literal;
                return true;
            case 'n':
                literal_ = "ull";
                state_ = State::literal;
                return true;
            default:
                if (c >= '1' && c <= '9') {
                    state_ = State::number_int;
                    return true;
                }
                return false;
        }
    };

    while (p < end) {
        const char c = *p;
        switch (state_) {
            case State::start:
                if (json_space(c)) break;
                // Only a container may be outermost, so a scalar never closes at depth 0.
                if (c != '{' && c != '[') return fail();
                open(c == '{');
                break;
            case State::object_first:
                if (json_space(c)) break;
                if (c == '}') {
                    if (!close(true)) return fail();
                } else if (c == '"') {
                    in_key_ = true;
                    state_ = State::string;
                } else {
                    return fail();
                }
                break;
            // Unlike object_first, this state takes no "}", which is how the trailing comma in
            // {"a":1,} is refused. The value state does the same for "[1,]".
            case State::key:
                if (json_space(c)) break;
                if (c != '"') return fail();
                in_key_ = true;
                state_ = State::string;
                break;
            case State::colon:
                if (json_space(c)) break;
                if (c != ':') return fail();
                state_ = State::value;
                break;
            case State::array_first:
                if (json_space(c)) break;
                if (c == ']') {
                    if (!close(false)) return fail();
                } else if (!begin_value(c)) {
                    return fail();
                }
                break;
            case State::value:
                if (json_space(c)) break;
                if (!begin_value(c)) return fail();
                break;
            case State::after_value:
                if (json_space(c)) break;
                if (c == ',') {
                    // after_value is entered only with depth_ above 0, so this shift count cannot
                    // be negative.
                    const bool in_object = (stack_ >> (depth_ - 1)) & 1u;
                    state_ = in_object ? State::key : State::value;
                } else if (c == '}' || c == ']') {
                    if (!close(c == '}')) return fail();
                } else {
                    return fail();
                }
                break;
            case State::string: {
                // Plain characters go by in one sweep.
                while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                    ++p;
                if (p == end) continue;
                // The sweep may have moved p since c was read, so the character has to be fetched
                // again.
                const char s = *p;
                if (s == '"') {
                    if (in_key_)
                        state_ = State::colon;
                    else
                        close_value();
                } else if (s == '\\') {
                    state_ = State::escape;
                } else {
                    return fail();  // a raw control character
                }
                break;
            }
            case State::escape:
                // strchr below also matches the terminating zero of its list, so a zero byte is
                // ruled out by a test of its own.
                if (c == 'u') {
                    hex_due_ = 4;
                    state_ = State::unicode;
                } else if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0') {
                    state_ = State::string;
                } else {
                    return fail();
                }
                break;
            case State::unicode:
                if (!hex(c)) return fail();
                if (--hex_due_ == 0) state_ = State::string;
                break;
            case State::number_minus:
                if (c == '0')
                    state_ = State::number_zero;
                else if (digit(c))
                    state_ = State::number_int;
                else
                    return fail();
                break;
            // A number may end in any of these four states, so they share one exit. number_zero is
            // kept out of the digit loop: "0.5" and "0e1" go on, but "01" fails.
            case State::number_zero:
            case State::number_int:
            case State::number_frac:
            case State::number_exp_int:
                if (digit(c) && state_ != State::number_zero) break;
                if ((c == '.') && (state_ == State::number_zero || state_ == State::number_int)) {
                    state_ = State::number_dot;
                    break;
                }
                if ((c == 'e' || c == 'E') && state_ != State::number_exp_int) {
                    state_ = State::number_exp;
                    break;
                }
                if (digit(c)) return fail();  // a digit after a leading zero
                // The number ended; this character belongs to what follows it.
                close_value();
                // p stays put, so the new state reads the same character. In "[12]" the "]" first
                // ends the number and on the second pass closes the array.
                continue;
            case State::number_dot:
                if (!digit(c)) return fail();
                state_ = State::number_frac;
                break;
            case State::number_exp:
                if (c == '+' || c == '-')
                    state_ = State::number_exp_sign;
                else if (digit(c))
                    state_ = State::number_exp_int;
                else
                    return fail();
                break;
            case State::number_exp_sign:
                if (!digit(c)) return fail();
                state_ = State::number_exp_int;
                break;
            case State::literal:
                if (c != *literal_) return fail();
                // A literal closes on its own last character. In "[truex" the x is then met in
                // after_value and fails there.
                if (*++literal_ == '\0') close_value();
                break;
            case State::done:
                if (!json_space(c)) return fail();
                break;
        }
        ++p;
    }
    return verdict_;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Data lines

namespace {

// An info record that restarts assembly, whatever was pending.
constexpr std::string_view kInfoStart = R"({"device_id")";
constexpr std::string_view kBlockRefTag = "BLOCKREF";
// Two ranges share one channel number space: 0 to 99 for plain lines, and 100 to 199 for lines
// whose tag starts with BLOCKREF.
constexpr std::uint32_t kBlockChannelBase = 100;
constexpr std::uint32_t kSensorChannels = 100;

bool digit_char(char c) {
    return c >= '0' && c <= '9';
}

// Trims a field; almost every field is plain ASCII, which needs no decoding.
std::string_view trim_field(std::string_view field) {
    const std::string_view t = text::trim_ascii(field);
    if (t.empty()) return t;
    // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so looking at the two end
    // bytes is enough to know whether wider white space could still be there.
    const auto first = static_cast<unsigned char>(t.front());
    const auto last = static_cast<unsigned char>(t.back());
    if (first < 0x80 && last < 0x80) return t;
    return text::trim_unicode(t);
}

bool parse_time(std::string_view s, std::int64_t& out) {
    if (!s.empty() && s.front() == '+') {
        // from_chars accepts a minus but no plus, so the plus is taken off by hand. Without the
        // digit test "+-5" would pass as -5.
        s.remove_prefix(1);
        if (s.empty() || !digit_char(s.front())) return false;
    }
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Both tests are needed: ec catches overflow and missing digits, while ptr catches leftovers
    // such as the "a" in "12a".
    return ec == std::errc{} && ptr == s.data() + s.size();
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    // The qualified name reaches the function in korvi; a bare parse_u32 would find this
    // two-argument one instead.
    const auto v = korvi::parse_u32(s);
    if (v) out = *v;
    return v.has_value();
}

// Too small to represent is a reading of (nearly) zero; too large is dropped.
bool parse_value(std::string_view s, double& out) {
    const auto v = parse_number(s);
    if (!v) return false;
    // out is written even when an infinite result is then refused, so a caller must check the
    // return value first.
    out = *v;
    return std::isfinite(out);
}

// Reads "time, channel, value, tag" with an optional empty fifth field.
bool parse_data_line(std::string_view line, Sample& sample, std::string_view& tag) {
    std::string_view fields[4];
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        const std::string_view field = line.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (count < 4) {
            fields[count] = field;
        } else if (count == 4) {
            // "1,2,3,A," gives an empty fifth field and passes, while "1,2,3,A,B" fails here. A
            // sixth field is refused even when empty.
            if (!trim_field(field).empty()) return false;
        } else {
            return false;
        }
        ++count;
        if (comma == std::string_view::npos) break;
        // After a comma at the very end, start equals line.size(), where substr is still valid and
        // gives an empty field.
        start = comma + 1;
    }
    if (count != 4 && count != 5) return false;

    std::uint32_t channel = 0;
    // The sample is filled while the fields are parsed, so after a false return it may be half
    // written and must be thrown away.
    if (!parse_time(trim_field(fields[0]), sample.time)) return false;
    // The channel field must be a valid number on BLOCKREF lines too, although its value is
    // replaced there.
    if (!parse_u32(trim_field(fields[1]), channel)) return false;
    if (!parse_value(trim_field(fields[2]), sample.value)) return false;
    tag = trim_field(fields[3]);

    if (tag.size() >= kBlockRefTag.size() && tag.substr(0, kBlockRefTag.size()) == kBlockRefTag) {
        const std::string_view rest = tag.substr(kBlockRefTag.size());
        std::uint32_t index = 0;
        // BLOCKREF07 gives index 7 and channel 107; BLOCKREF100 is out of range and drops the
        // line. A tag with nothing, or not only digits, after BLOCKREF keeps index 0 and so lands
        // on channel 100.
        bool all_digits = !rest.empty();
        for (char c : rest) all_digits = all_digits && digit_char(c);
        if (all_digits) {
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
            if (ec != std::errc{} || index >= kSensorChannels) return false;
        }
        channel = kBlockChannelBase + index;
    } else if (channel >= kSensorChannels) {
        return false;
    }
    sample.channel = channel;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser

std::vector<ReaderLine> ReaderLineParser::feed(std::string_view bytes) {
    // Holds only the lines that these bytes complete; an unfinished one comes out of a later call.
    std::vector<ReaderLine> out;
    feed(bytes, out);
    return out;
}

// Viewing the bytes through a char pointer is allowed by the aliasing rules and copies nothing.
std::vector<ReaderLine> ReaderLineParser::feed(std::span<const std::uint8_t> bytes) {
    return feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ReaderLineParser::feed(std::span<const std::uint8_t> bytes, std::vector<ReaderLine>& out) {
    feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

void ReaderLineParser::feed(std::string_view bytes, std::vector<ReaderLine>& out) {
    while (!bytes.empty()) {
        const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
        if (nl == nullptr) {
            append_to_line(bytes);
            return;
        }
        const std::size_t len = static_cast<const char*>(nl) - bytes.data();
        const std::string_view piece = bytes.substr(0, len);
        // An empty line_ means no earlier read left a part of this line. An overlong piece takes
        // the other branch, so it is cut to the same tail however the reads were split.
        if (line_.empty() && piece.size() <= kMaxLineBytes) {
            // The whole line is in this read: classify it where it lies.
            complete_line(piece, out);
        } else {
            append_to_line(piece);
            complete_line(line_, out);
            // complete_line works on a view of line_, so the buffer may be cleared only
            // afterwards.
            line_.clear();
        }
        bytes.remove_prefix(len + 1);
    }
}

void ReaderLineParser::append_to_line(std::string_view piece) {
    const std::size_t total = line_.size() + piece.size();
    if (total <= kMaxLineBytes) {
        line_.append(piece);
        return;
    }
    // The buffer starts afresh each time it is full and another byte comes, so what is left is
    // the last stretch since such a reset; that stretch always lies within this piece.
    const std::size_t keep = (total - 1) % kMaxLineBytes + 1;
    line_.assign(piece.substr(piece.size() - keep));
}

void ReaderLineParser::complete_line(std::string_view raw, std::vector<ReaderLine>& out) {
    // One bad byte drops the whole line. This also drops an overlong line whose kept tail starts
    // in the middle of a character.
    if (!text::is_valid_utf8(raw)) return;
    const std::string_view line = text::trim_unicode(raw);
    if (line.empty()) return;
    switch (line.front()) {
        case '!':
            // The mark is cut off for errors, while a status line keeps its "#".
            out.emplace_back(ErrorLine{std::string(text::trim_unicode(line.substr(1)))});
            return;
        case '#':
            out.emplace_back(StatusLine{std::string(line)});
            return;
        case '>':
            feed_json(text::trim_unicode(line.substr(1)), out);
            return;
        case '{':
            feed_json(line, out);
            return;
        default: {
            Sample sample;
            std::string_view tag;
            if (!parse_data_line(line, sample, tag)) return;
            // tag is a view into the raw line, whose bytes are only sure to last for this call.
            sample.tag.assign(tag);
            out.emplace_back(std::move(sample));
            return;
        }
    }
}

// The scanner's state describes exactly the bytes in json_, so the two must be cleared together.
void ReaderLineParser::reset_json() {
    json_.clear();
    scan_.reset();
}

void ReaderLineParser::feed_json(std::string_view fragment, std::vector<ReaderLine>& out) {
    using Verdict = detail::JsonPrefixScanner::Verdict;
    if (json_.empty()) {
        // With nothing pending, only an object may begin; a stray continuation line is ignored.
        if (fragment.empty() || fragment.front() != '{') return;
    } else if (fragment.substr(0, kInfoStart.size()) == kInfoStart) {
        // Without this restart, an info record arriving after a pending {"a": would be taken for
        // the value of "a".
        reset_json();
    }

    // Must be read before the append, after which json_ would no longer tell whether older text
    // was there.
    const bool had_pending = !json_.empty();
    json_.append(fragment);
    Verdict verdict = scan_.feed(fragment);
    if (verdict == Verdict::invalid) {
        // What was pending can never become JSON now. Drop it, and let a fragment that opens
        // an object of its own start over, so one broken reply does not swallow the next.
        reset_json();
        // With {"a":1 pending, the line {"b":2} makes the joined text invalid, but alone it is
        // complete and is still delivered. If nothing was pending, the fragment itself is at fault
        // and a second try would fail alike.
        if (!had_pending || fragment.empty() || fragment.front() != '{') return;
        json_.append(fragment);
        verdict = scan_.feed(fragment);
        if (verdict == Verdict::invalid) {
            reset_json();
            return;
        }
    }
    if (verdict == Verdict::partial) {
        // The limit applies only to text that is still waiting; one that this fragment completes
        // is parsed whatever its size.
        if (json_.size() > kMaxJsonBytes) reset_json();
        return;
    }

    nlohmann::json value;
    try {
        // With exceptions turned off, a syntax error comes back as a discarded value. The catch
        // turns other standard exceptions into the same result.
        value = nlohmann::json::parse(json_, nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        value = nlohmann::json::value_t::discarded;
    }
    reset_json();
    if (value.is_discarded()) return;

    // Either key is enough to make an object an info record; other objects become a status line.
    if (value.is_object() && (value.contains("device_id") || value.contains("channels"))) {
        out.emplace_back(InfoLine{std::move(value)});
        return;
    }
    std::string text = "# JSON: ";
    // An indent of -1 writes everything on one line. The text is built anew from the parsed value,
    // so the reader's own spacing and key order are not kept.
    text += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.emplace_back(StatusLine{std::move(text)});
}

}  // namespace korvi
