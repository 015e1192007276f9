// A firmware update of the connected reader, from the offer to the reader's confirmation:
//
//   offer ── accept ──> downloading ──┐
//   update_firmware_file ──> reading ─┴─ image ──> uploading ── "OTA: success" ──> done
//                  any step: error, error line, missed deadline, lost link, cancel ──> gone
//
// The upload itself is `OtaUpload`; this record adds the request whose image is awaited,
// the download progress and the link the update goes over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>
#include <korvi/protocol/firmware.hpp>
#include <korvi/protocol/link_types.hpp>
#include <korvi/protocol/reader_info.hpp>
#include <korvi/protocol/reader_line.hpp>

namespace korvi {

// Default firmware lines when the reader does not name its own.
inline constexpr std::string_view kFirmwareVariantWithBlock = "ctrl_v1";
inline constexpr std::string_view kFirmwareVariantLite = "ctrl_lite_v1";

struct FirmwareUpdate {
    enum class Phase : std::uint8_t { downloading, reading, uploading };
    Phase phase = Phase::downloading;
    std::uint64_t request = 0;  // the download or file read whose image is awaited
    std::uint64_t downloaded = 0;
    std::uint64_t expected = 0;  // 0 while the server announced no size
    std::optional<OtaUpload> upload;
    LinkId link = 0;     // the link of the reader being updated
    std::string target;  // the reader's name
};

// The newer firmware offered for the connected reader.
struct FirmwareOffer {
    FirmwareManifest manifest;
    std::string reader;
    bool operator==(const FirmwareOffer&) const = default;
};

// What the view shows of a running update.
struct FirmwareProgressView {
    std::string label;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FirmwareProgressView&) const = default;
};

// The connected reader as the firmware flow needs it.
struct FirmwareReader {
    std::optional<LinkId> link;        // the link while its reader is configured
    const ReaderInfo* info = nullptr;  // the reader's info record, once it sent one
    std::string name;                  // the reader's name for the offer and the update
};

// The firmware offers, downloads and uploads of the session.
class FirmwareUpdater {
  public:
    // Asks the download server for the newest firmware of the reader that just configured.
    void request_manifest(const FirmwareReader& reader, SessionContext& ctx);
    void on_manifest(const events::FirmwareManifest& reply, const FirmwareReader& reader,
                     SessionContext& ctx);
    // The user took the offer: the offered image is downloaded and then uploaded.
    void accept_offer(std::optional<LinkId> link, SessionContext& ctx);
    void update_from_file(const std::string& path, const FirmwareReader& reader,
                          SessionContext& ctx);
    void on_progress(const events::FirmwareProgress& progress, SessionContext& ctx);
    void on_image(events::FirmwareImage& image, const FirmwareReader& reader, SessionContext& ctx);
    // Lines of the reader while an upload runs; true when the upload took the line.
    bool on_line(const ReaderLine& line, SessionContext& ctx);
    // Ends an upload whose reader has gone quiet or whose link is gone.
    void watchdog(std::optional<LinkId> link, SessionContext& ctx);
    void cancel(SessionContext& ctx);

    bool running() const { return update_.has_value(); }
    // An upload runs: the reader's lines are the upload's first.
    bool uploading() const { return update_ && update_->upload; }
    std::optional<FirmwareProgressView> progress() const;

  private:
    void fail(std::string reason, SessionContext& ctx);
    void give_up(std::string text, SessionContext& ctx);

    std::optional<FirmwareUpdate> update_;
    std::optional<FirmwareOffer> offer_;
    std::optional<std::string> variant_;  // the variant whose manifest was asked for
    std::uint64_t requests_ = 0;          // download and file-read numbers
};

}  // namespace korvi
