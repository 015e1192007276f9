// Firmware updates: the manifest of an offer, version order, and the upload to a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/protocol/reader_commands.hpp"
#include "korvi/protocol/reader_line.hpp"

namespace korvi {

// The latest firmware of one variant as the download server describes it.
struct FirmwareManifest {
    std::string url;  // never empty
    std::string version;
    std::optional<std::string> md5;    // of the image, as the server gives it
    std::optional<std::string> notes;  // trimmed; none when empty

    bool operator==(const FirmwareManifest&) const = default;

    // None when the value is no object, "url" or "version" is missing, or "variant" names
    // another firmware line than `variant` (a missing or null "variant" is accepted).
    static std::optional<FirmwareManifest> parse(const nlohmann::json& manifest,
                                                 std::string_view variant);
};

// "1.10.0-beta" -> 1, 10, 0: cut before the first "-" or "+", split at "."; a part that is
// not a number makes the whole version 0, 0, 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);

// Whether version a is newer than version b; a shorter equal prefix is older.
bool firmware_version_newer(std::string_view a, std::string_view b);

// The MD5 of bytes as 32 lower-case hexadecimal digits.
std::string md5_hex(std::span<const std::uint8_t> bytes);

// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The computer's side of a firmware upload over the line link:
//
//   start ── begin line ──> (reader: "OTA: ready") ── chunk ──> (reader: "OTA: ack n") ── chunk
//   ... ──> every byte sent and acknowledged ── end line (done) ──> (reader: "OTA: success")
//
// Each line sent renews the deadline (8 s, 30 s after the end line). The upload never looks
// at the clock by itself and never gives up: the caller compares the time with the deadline,
// decides what an error line means, and sends the abort line when it gives up.
class OtaUpload {
  public:
    // At most this many image bytes go into one data line.
    static constexpr std::size_t kChunkBytes = 2048;
    static constexpr double kReplySeconds = 8;
    static constexpr double kFinishSeconds = 30;

    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    struct Send {
        std::string line;
        bool operator==(const Send&) const = default;
    };
    struct Finished {
        bool operator==(const Finished&) const = default;
    };
    using Outcome = std::variant<Nothing, Send, Finished>;

    struct Started;

    // The new upload and its begin line, to be sent first.
    static Started start(std::vector<std::uint8_t> image, CommandDialect dialect, double now);

    // What to do about one line from the reader while the upload runs.
    Outcome on_reply(std::string_view line, double now);
    // Only status lines take part; error lines and readings ask for nothing.
    Outcome on_reply(const ReaderLine& line, double now);

    // The next data line, or the end line once every byte has gone out.
    std::string send_next_chunk(double now);

    std::uint64_t size() const { return image_.size(); }
    std::uint64_t position() const { return position_; }
    std::uint64_t acked() const { return acked_; }  // never more than size
    double deadline() const { return deadline_; }
    bool done() const { return done_; }
    CommandDialect dialect() const { return dialect_; }
    const std::vector<std::uint8_t>& image() const { return image_; }

  private:
    OtaUpload(std::vector<std::uint8_t> image, CommandDialect dialect, double now);

    std::vector<std::uint8_t> image_;
    std::uint64_t position_ = 0;
    std::uint64_t acked_ = 0;
    double deadline_ = 0;
    CommandDialect dialect_ = CommandDialect::joined;
    bool done_ = false;
};

struct OtaUpload::Started {
    OtaUpload upload;
    std::string begin_line;
};

}  // namespace korvi
