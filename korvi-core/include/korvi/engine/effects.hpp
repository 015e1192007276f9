// Everything the engine asks of the outside, as one tagged type: `Effect`. The runtime
// performs each one at once, in the order returned; outcomes come back as later events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/protocol/link_types.hpp>
#include <korvi/records/csv_export.hpp>
#include <korvi/records/review.hpp>
#include <korvi/usage/usage_event.hpp>

namespace korvi {

namespace effects {

struct StartScan {
    std::uint64_t scan = 0;
    bool usb = false;
    bool ble = false;
    bool probe = false;  // ask each USB port for its info record
    bool operator==(const StartScan&) const = default;
};
struct OpenLink {
    LinkTarget target;
    LinkId link = 0;
    bool operator==(const OpenLink&) const = default;
};
struct CloseLink {
    LinkId link = 0;
    bool operator==(const CloseLink&) const = default;
};
// One line for the reader, without its newline.
struct SendLine {
    std::string text;
    LinkId link = 0;
    bool operator==(const SendLine&) const = default;
};
struct FetchCalibration {
    std::string tag;
    bool operator==(const FetchCalibration&) const = default;
};
// The whole calibration cache file.
struct SaveCalibrationCache {
    std::string content;
    bool operator==(const SaveCalibrationCache&) const = default;
};
struct SaveFile {
    std::string path;
    CsvExport csv;
    bool flag = false;      // automatic save; echoed in SaveFinished
    std::uint8_t kind = 0;  // 0 recording, 1-2 one-off file, 3 review write-back
};
struct CheckForUpdates {
    bool user = false;
    bool operator==(const CheckForUpdates&) const = default;
};
// `reader` comes back unchanged in the FirmwareManifest event.
struct FetchFirmwareManifest {
    std::string reader;
    std::string variant;
    bool operator==(const FetchFirmwareManifest&) const = default;
};
struct DownloadFirmware {
    std::string url;
    std::uint64_t request = 0;
    bool operator==(const DownloadFirmware&) const = default;
};
struct ReadFirmwareFile {
    std::string path;
    std::uint64_t request = 0;
    bool operator==(const ReadFirmwareFile&) const = default;
};
// A path to reveal or a URL to open with the system.
struct RevealInFolder {
    std::string path;
    bool operator==(const RevealInFolder&) const = default;
};
// Whether a reader is with us; drives the keep-awake request.
struct SetLinkPresent {
    bool present = false;
    bool operator==(const SetLinkPresent&) const = default;
};
struct StartSignIn {
    bool operator==(const StartSignIn&) const = default;
};
struct CancelSignIn {
    bool operator==(const CancelSignIn&) const = default;
};
struct SignOut {
    std::string uid;
    bool operator==(const SignOut&) const = default;
};
struct EnqueueSync {
    std::string uid;
    SyncJob job;
};
struct ListProjects {
    std::string uid;
    bool operator==(const ListProjects&) const = default;
};
struct DownloadProject {
    std::string uid;
    std::string id;
    std::string name;  // used only in the answer
    std::string path;
    bool operator==(const DownloadProject&) const = default;
};
// One project whose preview is missing.
struct FetchPreviews {
    std::string uid;
    std::string recording_id;
    std::optional<std::string> note;  // where the built preview is stored; absent = show only
    bool from_file = false;           // build from the stored CSV, else from the live chunks
    bool operator==(const FetchPreviews&) const = default;
};
// Where a recording to review comes from.
struct LocalFile {
    std::string path;
    bool operator==(const LocalFile&) const = default;
};
struct CloudProject {
    std::string id;
    bool operator==(const CloudProject&) const = default;
};
using RecordingSource = std::variant<LocalFile, CloudProject>;

struct OpenRecording {
    RecordingSource source;
    ReviewKey key;
    ReviewHints hints;
    std::optional<std::string> uid;  // cloud projects only
    std::uint64_t request = 0;
};
// The recording just ended, to be reviewed in its file form.
struct OpenSavedRecording {
    CsvExport csv;
    ReviewKey key;
    ReviewHints hints;
    std::uint64_t request = 0;
    bool wait = false;  // wait for the cloud sync first
};
struct UsageEvent {
    korvi::UsageEvent event;
};
struct SetUsageSharing {
    bool share = false;
    bool operator==(const SetUsageSharing&) const = default;
};
struct FinishAndExit {
    bool operator==(const FinishAndExit&) const = default;
};
// A problem of background work nobody asked for, so nobody is bothered with it: one line
// for standard error, without its newline.
struct LogProblem {
    std::string text;
    bool operator==(const LogProblem&) const = default;
};

}  // namespace effects

using Effect =
    std::variant<effects::StartScan, effects::OpenLink, effects::CloseLink, effects::SendLine,
                 effects::FetchCalibration, effects::SaveCalibrationCache, effects::SaveFile,
                 effects::CheckForUpdates, effects::FetchFirmwareManifest,
                 effects::DownloadFirmware, effects::ReadFirmwareFile, effects::RevealInFolder,
                 effects::SetLinkPresent, effects::StartSignIn, effects::CancelSignIn,
                 effects::SignOut, effects::EnqueueSync, effects::ListProjects,
                 effects::DownloadProject, effects::FetchPreviews, effects::OpenRecording,
                 effects::OpenSavedRecording, effects::UsageEvent, effects::SetUsageSharing,
                 effects::FinishAndExit, effects::LogProblem>;

static_assert(std::variant_size_v<Effect> == 26);

}  // namespace korvi
