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

#include <korvi/protocol/firmware.hpp>
#include <korvi/protocol/link_types.hpp>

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

struct FirmwareState {
    std::optional<FirmwareUpdate> update;
    std::optional<FirmwareOffer> offer;
    std::optional<std::string> variant;  // the variant whose manifest was asked for
    std::uint64_t requests = 0;          // download and file-read numbers

    bool running() const { return update.has_value(); }
};

// What the view shows of a running update.
struct FirmwareProgressView {
    std::string label;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FirmwareProgressView&) const = default;
};

std::optional<FirmwareProgressView> firmware_progress(const FirmwareState& state);

}  // namespace korvi
