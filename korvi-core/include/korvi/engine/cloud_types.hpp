// The account and cloud records the engine keeps and hands to the sync side.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <korvi/protocol/reader_info.hpp>
#include <korvi/records/csv_export.hpp>
#include <korvi/records/preview.hpp>

namespace korvi {

// The signed-in user.
struct Account {
    std::string uid;
    std::string email;
    std::string name;
    std::string photo_url;
    bool operator==(const Account&) const = default;
};

enum class ProjectStatus : std::uint8_t { live, stopped, finished };

// The small graph of a project: one trace text per channel (a level character per bin,
// "~" for a bin without data) and the colour of each trace.
struct Preview {
    std::vector<std::string> traces;
    std::vector<std::string> colors;
    bool operator==(const Preview&) const = default;
};

// One cloud project of the signed-in account, as the engine keeps it in its project list
// and the project list reply writes it. Built from the listing's `ProjectEntry` records
// and the previews the engine holds. Times are milliseconds since the Unix epoch.
struct ProjectSummary {
    std::string id;  // the project's key in the account's listing
    std::string name;
    std::optional<std::string> description;
    std::optional<ReaderModel> reader;
    ProjectStatus status = ProjectStatus::stopped;
    double started_at = 0;
    double updated_at = 0;
    std::optional<double> bytes;  // size of the stored file; absent while none is stored
    bool quiet = false;           // the recording's application has not updated it lately
    std::optional<Preview> preview;
    std::string preview_note;  // shown in place of a missing preview
    bool operator==(const ProjectSummary&) const = default;
};

// The "of" text a stored preview is kept under, so a later listing can tell whether it still
// shows the project's file: "file:{a}:{b}" for kind 1 (a saved file: its size, then its
// updatedAt), "live:{b}" otherwise. Whole numbers under 1e21 are written as digits (saturating
// at the 64-bit range), any other number as its shortest text that reads back the same.
std::string preview_note(int kind, double a, double b);

// One job for the cloud outbox; every kind names the recording it concerns first.
namespace sync_jobs {
struct Record {
    std::string recording_id;
    nlohmann::json body;
};
struct Chunk {
    std::string recording_id;
    nlohmann::json body;
    std::uint32_t number = 0;
};
struct Annotations {
    std::string recording_id;
    nlohmann::json body;
};
struct Upload {
    std::string recording_id;
    CsvExport csv;
    std::optional<PreviewTraces> preview;
    nlohmann::json record;
};
struct EndLive {
    std::string recording_id;
};
struct DeleteProject {
    std::string recording_id;
};
}  // namespace sync_jobs

using SyncJob = std::variant<sync_jobs::Record, sync_jobs::Chunk, sync_jobs::Annotations,
                             sync_jobs::Upload, sync_jobs::EndLive, sync_jobs::DeleteProject>;

}  // namespace korvi
