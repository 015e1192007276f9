// The engine's side of the cloud account: sign-in, the sync worker's progress, the project
// list with its previews and the recording streamed live.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/records/cloud_documents.hpp>
#include <korvi/records/preview.hpp>

namespace korvi {

namespace {

constexpr std::string_view kSignedIn =
    "Signed in as {}. Save a recording online to keep it in your KORVI account.";
constexpr std::string_view kSignInFailed = "Couldn't sign in: {}";
constexpr std::string_view kSavedToAccount = "Saved to your KORVI account.";
constexpr std::string_view kSignInExpiredReason = "your sign-in has expired";
constexpr std::string_view kSignInExpired =
    "Your KORVI account sign-in has expired. Sign in again to send what's waiting.";
constexpr std::string_view kDownloaded = "Saved “{}” to {}";
constexpr std::string_view kDownloadFailed = "Couldn't download “{}”: {}";
constexpr std::string_view kSigningIn = "Signing in with Google in your browser…";
constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";
constexpr std::string_view kSignedOut = "Signed out. Recordings are kept on this computer only.";
constexpr std::string_view kDownloading = "Downloading “{}”…";
constexpr std::string_view kDeleteWhileRecorded =
    "This project can’t be deleted here while it’s still being recorded.";
constexpr std::string_view kDeleted = "Deleted “{}” from your KORVI account.";
constexpr std::string_view kNoReadingsYet = "No readings yet";
constexpr std::string_view kNoReadingsToDraw = "No readings to draw";
constexpr std::string_view kCouldNotDraw = "Couldn’t draw its graph";
constexpr std::string_view kTooBig = "Too big to draw here";
// How often the live project's own preview is redrawn while the browser shows it.
constexpr double kLivePreviewSeconds = 2.0;

ProjectStatus status_from_text(std::string_view text) {
    if (text == "live") return ProjectStatus::live;
    if (text == "finished") return ProjectStatus::finished;
    return ProjectStatus::stopped;
}

// Whole numbers as digits, anything else as the shortest text that reads back the same.
std::string number_text(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e21) {
        if (v >= 9.2e18) return std::to_string(std::numeric_limits<std::int64_t>::max());
        if (v <= -9.2e18) return std::to_string(std::numeric_limits<std::int64_t>::min());
        return std::to_string(static_cast<std::int64_t>(v));
    }
    return fmt::format("{}", v);
}

std::string file_note(double bytes, double updated_at) {
    return fmt::format("file:{}:{}", number_text(bytes), number_text(updated_at));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// What the cloud documents are built from

RecordingView Engine::cloud_recording_view() const {
    RecordingView v;
    v.started = recording_.started;
    v.start_time = recording_.start_time;
    v.utc_offset = recording_.utc_offset;
    const std::uint32_t columns = save_columns();
    for (const auto& [channel, series] : recording_.series) {
        if (series.empty()) continue;
        v.series.push_back(SeriesView{channel, series.times, series.values,
                                      recording_.channel_label(channel, columns)});
    }
    v.annotations = recording_.annotations;
    return v;
}

RecordingView Engine::recording_view() const {
    return cloud_recording_view();
}

std::optional<cloud::ReaderRecord> Engine::reader_record() const {
    if (!reader_.identity || !reader_.info) return std::nullopt;
    cloud::ReaderRecord r;
    r.model = save_model();
    r.device_id = reader_.info->device_id;
    r.name = reader_.identity->name;
    r.channels = reader_.info->channel_count;
    r.sensor_serial = reader_.identity->sensor_serial;
    return r;
}

std::string Engine::project_name(const std::string& id) const {
    if (cloud_.projects) {
        for (const ProjectSummary& p : *cloud_.projects) {
            if (p.id == id) return p.name;
        }
    }
    return id;
}

std::vector<ProjectSummary> Engine::project_list() const {
    return cloud_.projects.value_or(std::vector<ProjectSummary>{});
}

std::string Engine::suggested_recording_name() const {
    return cloud::default_recording_name(cloud_recording_view(), reader_record());
}

const ProjectSummary* Engine::find_project(const std::string& id) const {
    if (!cloud_.projects) return nullptr;
    for (const ProjectSummary& p : *cloud_.projects) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

bool Engine::project_still_recorded(const std::string& id) const {
    if (cloud_.live && cloud_.live->sync.recording_id == id) return true;
    const ProjectSummary* p = find_project(id);
    return p && p->status == ProjectStatus::live && !p->quiet;
}

// ---------------------------------------------------------------------------------------
// The live recording in the account

void Engine::start_live_cloud_recording(const std::string& typed) {
    const RecordingView view = cloud_recording_view();
    const std::optional<cloud::ReaderRecord> reader = reader_record();
    const std::string stamp = recording_file_stamp(recording_.started ? recording_.start_time : 0.0,
                                                   reader ? reader->name : std::string("reader"));
    const std::string id = fmt::format("{}-{}", stamp, cloud_millis(now_));
    LiveCloudRecording live{cloud::new_recording_names(id, view, reader, typed),
                            cloud_.account->uid, recording_.clear_count};
    const std::string& uid = live.uid;
    cloud_.save_error.reset();
    cloud_.ended.reset();

    const cloud::ChannelMap channels = cloud::channel_map(view);
    push_effect(effects::EnqueueSync{
        uid,
        sync_jobs::Record{id, cloud::recording_document(live.sync, view, reader, channels, now_)}});
    const double start = recording_.started ? recording_.start_time : now_;
    for (cloud::ChunkDocument& c : cloud::chunk_document(live.sync, view, now_ - start)) {
        push_effect(
            effects::EnqueueSync{uid, sync_jobs::Chunk{id, std::move(c.document), c.number}});
    }
    live.sync.last_chunk_time = now_;
    live.sync.annotations_sent = recording_.annotations;
    live.sync.channels_sent = channels;
    push_effect(effects::EnqueueSync{
        uid, sync_jobs::Annotations{id, cloud::annotation_entries(view.annotations, channels)}});
    cloud::StatusDocument status = cloud::status_document(live.sync, view, now_);
    push_effect(effects::EnqueueSync{uid, sync_jobs::Record{id, std::move(status.status)}});

    if (cloud_.projects) {
        const cloud::RecordingTimes times = cloud::recording_times(live.sync, view, reader, now_);
        ProjectSummary entry;
        entry.id = id;
        entry.name = live.sync.name;
        if (reader) entry.reader = reader->model;
        entry.status = ProjectStatus::live;
        entry.started_at = static_cast<double>(times.started_at);
        entry.updated_at = static_cast<double>(times.updated_at);
        cloud_.projects->insert(cloud_.projects->begin(), std::move(entry));
        ++cloud_.projects_rev;
    }
    cloud_.live = std::move(live);
    view_changed_ = true;
}

void Engine::refresh() {
    // Where the recording's own reader is reached, for going back to it when the user
    // declines a switch to another one.
    if (reader_configured() && !pending_reader_ && reader_.info &&
        reader_.info_link == connection_.state().link && recording_.reader_id &&
        *recording_.reader_id == reader_.info->device_id && connection_.state().link_target) {
        recording_reader_target_ = *connection_.state().link_target;
    }
    if (cloud_.live && cloud_.live->clear_count != recording_.clear_count) end_live_sync();
    if (cloud_.live && cloud_.account && cloud_.account->uid == cloud_.live->uid) {
        const RecordingView view = cloud_recording_view();
        const std::string id = cloud_.live->sync.recording_id;
        for (cloud::SessionDocument& d :
             cloud::session_documents(cloud_.live->sync, view, reader_record(), now_, false)) {
            switch (d.kind) {
                case cloud::SessionDocument::Kind::chunk:
                    push_effect(effects::EnqueueSync{
                        cloud_.live->uid, sync_jobs::Chunk{id, std::move(d.document), d.chunk}});
                    break;
                case cloud::SessionDocument::Kind::annotations:
                    push_effect(effects::EnqueueSync{
                        cloud_.live->uid, sync_jobs::Annotations{id, std::move(d.document)}});
                    break;
                case cloud::SessionDocument::Kind::summary:
                    push_effect(effects::EnqueueSync{cloud_.live->uid,
                                                     sync_jobs::Record{id, std::move(d.document)}});
                    break;
            }
        }
    }
    refresh_project_list();
}

// ---------------------------------------------------------------------------------------
// Account

void Engine::command_sign_in() {
    if (cloud_.account || cloud_.signing_in) return;
    cloud_.signing_in = true;
    set_status(std::string(kSigningIn));
    push_effect(effects::StartSignIn{});
}

void Engine::command_cancel_sign_in() {
    if (!cloud_.signing_in) return;
    cloud_.signing_in = false;
    set_status(std::string(kSignInCancelled));
    push_effect(effects::CancelSignIn{});
}

void Engine::command_sign_out() {
    if (!cloud_.account) return;
    flush_recording();
    end_live_sync();
    const std::string uid = cloud_.account->uid;
    cloud_.account.reset();
    cloud_.awaiting_upload = false;
    cloud_.save_error.reset();
    cloud_.ended.reset();
    drop_project_list();
    set_status(std::string(kSignedOut));
    push_effect(effects::SignOut{uid});
}

void Engine::drop_project_list() {
    if (cloud_.projects) ++cloud_.projects_rev;
    cloud_.projects.reset();
    cloud_.projects_loading = false;
    cloud_.projects_error.reset();
    cloud_.previews_asked.clear();
    cloud_.stored_previews.clear();
}

void Engine::on_signed_in(const events::SignedIn& e) {
    cloud_.signing_in = false;
    view_changed_ = true;
    if (cloud_.account && cloud_.account->uid != e.account.uid) {
        end_live_sync();
        drop_project_list();
    }
    cloud_.account = e.account;
    if (e.restored) return;
    const std::string& who = e.account.email.empty() ? e.account.name : e.account.email;
    set_status(fmt::format(kSignedIn, who));
}

void Engine::on_sign_in_failed(const events::SignInFailed& e) {
    cloud_.signing_in = false;
    set_status(fmt::format(kSignInFailed, e.reason));
}

void Engine::on_sync_status(const events::SyncStatus& e) {
    view_changed_ = true;
    if (e.pending == 0 && cloud_.awaiting_upload && !e.error) {
        cloud_.awaiting_upload = false;
        set_status(std::string(kSavedToAccount));
    }
    cloud_.sync_pending = e.pending;
    cloud_.sync_error = e.error;
}

void Engine::on_sign_in_expired(const events::SignInExpired& e) {
    if (!cloud_.account || cloud_.account->uid != e.uid) return;
    if (cloud_.live) {
        cloud_.save_error = std::string(kSignInExpiredReason);
        end_live_sync();
    }
    cloud_.account.reset();
    cloud_.awaiting_upload = false;
    set_status(std::string(kSignInExpired));
}

// ---------------------------------------------------------------------------------------
// Project list and previews

void Engine::command_list_projects() {
    if (!cloud_.account) return;
    cloud_.projects_loading = true;
    push_effect(effects::ListProjects{cloud_.account->uid});
}

void Engine::on_projects_listed(events::ProjectsListed& e) {
    if (!cloud_.account || cloud_.account->uid != e.uid) return;
    view_changed_ = true;
    cloud_.projects_loading = false;
    if (!e.outcome) {
        cloud_.projects_error = e.outcome.error();
        return;
    }
    cloud_.projects_error.reset();
    std::vector<ProjectSummary> list;
    list.reserve(e.outcome.value().size());
    for (const ProjectEntry& entry : e.outcome.value()) {
        ProjectSummary p;
        p.id = entry.id;
        p.name = entry.name;
        if (!entry.description.empty()) p.description = entry.description;
        p.reader = entry.size;
        p.status = status_from_text(entry.status);
        p.started_at = static_cast<double>(entry.started_at);
        p.updated_at = static_cast<double>(entry.updated_at);
        if (!entry.file.empty() || entry.bytes > 0) p.bytes = static_cast<double>(entry.bytes);
        p.quiet = p.status == ProjectStatus::live &&
                  now_ * 1000.0 - p.updated_at > kQuietProjectSeconds * 1000.0;
        // A preview already drawn for the same content is kept.
        if (const ProjectSummary* old = find_project(p.id);
            old && old->updated_at == p.updated_at && old->bytes == p.bytes) {
            p.preview = old->preview;
            p.preview_note = old->preview_note;
        }
        list.push_back(std::move(p));
    }
    // The recording streamed from here may not have reached the listing yet.
    if (cloud_.live && std::none_of(list.begin(), list.end(), [&](const ProjectSummary& p) {
            return p.id == cloud_.live->sync.recording_id;
        })) {
        ProjectSummary p;
        p.id = cloud_.live->sync.recording_id;
        p.name = cloud_.live->sync.name;
        if (auto r = reader_record()) p.reader = r->model;
        p.status = ProjectStatus::live;
        p.started_at = static_cast<double>(cloud_millis(recording_.start_time));
        p.updated_at = static_cast<double>(cloud_millis(now_));
        list.push_back(std::move(p));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const ProjectSummary& a, const ProjectSummary& b) {
                         return a.started_at > b.started_at;
                     });
    cloud_.projects = std::move(list);
    ++cloud_.projects_rev;
    apply_stored_previews();
    request_previews();
}

void Engine::on_recordings_listed(events::RecordingsListed& e) {
    if (!cloud_.account || cloud_.account->uid != e.uid) return;
    view_changed_ = true;
    cloud_.stored_previews.clear();
    for (StoredPreview& p : e.previews) {
        std::string id = p.id;
        cloud_.stored_previews[std::move(id)] = std::move(p);
    }
    apply_stored_previews();
    request_previews();
}

Preview Engine::preview_of(const std::vector<std::string>& traces,
                           std::optional<ReaderModel> model) const {
    Preview p;
    p.traces = traces;
    std::optional<std::uint32_t> count;
    if (model)
        count = *model == ReaderModel::korvi_4 ? 4 : *model == ReaderModel::korvi_24 ? 24 : 96;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        p.colors.push_back(channel_color(static_cast<std::uint32_t>(i), i, count));
    }
    return p;
}

// Stored previews are current only while their note names the stored file they were drawn
// from; a re-uploaded project gets a new one.
void Engine::apply_stored_previews() {
    if (!cloud_.projects) return;
    bool changed = false;
    for (ProjectSummary& p : *cloud_.projects) {
        if (p.preview || !p.bytes) continue;
        auto it = cloud_.stored_previews.find(p.id);
        if (it == cloud_.stored_previews.end() || it->second.traces.empty()) continue;
        if (it->second.note != file_note(*p.bytes, p.updated_at)) continue;
        p.preview = preview_of(it->second.traces, p.reader);
        p.preview_note.clear();
        changed = true;
    }
    if (changed) ++cloud_.projects_rev;
}

void Engine::request_previews() {
    if (!cloud_.account || !cloud_.projects) return;
    const std::string& uid = cloud_.account->uid;
    bool changed = false;
    for (const std::string& id : cloud_.shown_previews) {
        auto it = std::find_if(cloud_.projects->begin(), cloud_.projects->end(),
                               [&](const ProjectSummary& p) { return p.id == id; });
        if (it == cloud_.projects->end()) continue;
        ProjectSummary& p = *it;
        // The recording made here is drawn from the samples in memory.
        if (cloud_.live && cloud_.live->sync.recording_id == id) continue;
        if (p.preview && p.status != ProjectStatus::live) continue;
        auto asked = cloud_.previews_asked.find(id);
        if (asked != cloud_.previews_asked.end() && now_ - asked->second < kPreviewRetrySeconds)
            continue;
        if (p.bytes && *p.bytes > static_cast<double>(kPreviewMaxBytes)) {
            if (p.preview_note != kTooBig) {
                p.preview_note = std::string(kTooBig);
                changed = true;
            }
            continue;
        }
        cloud_.previews_asked[id] = now_;
        if (p.bytes && p.status != ProjectStatus::live) {
            push_effect(effects::FetchPreviews{uid, id, file_note(*p.bytes, p.updated_at), true});
        } else {
            push_effect(effects::FetchPreviews{uid, id, std::nullopt, false});
        }
    }
    if (changed) ++cloud_.projects_rev;
}

void Engine::refresh_project_list() {
    if (!cloud_.projects || !cloud_.live) return;
    const std::string& id = cloud_.live->sync.recording_id;
    if (std::find(cloud_.shown_previews.begin(), cloud_.shown_previews.end(), id) ==
        cloud_.shown_previews.end()) {
        return;
    }
    if (now_ - cloud_.live_preview_at < kLivePreviewSeconds) return;
    cloud_.live_preview_at = now_;
    auto it = std::find_if(cloud_.projects->begin(), cloud_.projects->end(),
                           [&](const ProjectSummary& p) { return p.id == id; });
    if (it == cloud_.projects->end()) return;
    std::size_t readings = 0;
    for (const auto& [ch, s] : recording_.series) readings += s.size();
    std::optional<Preview> preview;
    std::string note;
    if (readings == 0) {
        note = std::string(kNoReadingsYet);
    } else if (readings > kPreviewMaxLiveReadings) {
        note = std::string(kTooBig);
    } else if (auto traces = recording_preview(cloud_recording_view())) {
        preview = preview_of(traces->traces, save_model());
    } else {
        note = std::string(kNoReadingsToDraw);
    }
    if (it->preview == preview && it->preview_note == note) return;
    it->preview = std::move(preview);
    it->preview_note = std::move(note);
    ++cloud_.projects_rev;
    view_changed_ = true;
}

void Engine::on_previews_loaded(events::PreviewsLoaded& e) {
    if (!cloud_.account || cloud_.account->uid != e.uid || !cloud_.projects) return;
    auto it = std::find_if(cloud_.projects->begin(), cloud_.projects->end(),
                           [&](const ProjectSummary& p) { return p.id == e.recording_id; });
    if (it == cloud_.projects->end()) return;
    std::visit(overloaded{
                   [&](const std::string&) {
                       it->preview.reset();
                       it->preview_note = std::string(kCouldNotDraw);
                   },
                   [&](const events::NoPreview&) {
                       it->preview.reset();
                       it->preview_note = std::string(kNoReadingsToDraw);
                   },
                   [&](const PreviewTraces& t) {
                       it->preview = preview_of(t.traces, it->reader);
                       it->preview_note.clear();
                   },
               },
               e.outcome);
    ++cloud_.projects_rev;
    view_changed_ = true;
}

void Engine::command_show_previews(const std::vector<std::string>& ids) {
    cloud_.shown_previews = ids;
    cloud_.live_preview_at = -1e300;
    request_previews();
    refresh_project_list();
}

void Engine::command_download_project(const std::string& id, const std::string& path) {
    if (!cloud_.account) return;
    const std::string name = project_name(id);
    set_status(fmt::format(kDownloading, name));
    push_effect(effects::DownloadProject{cloud_.account->uid, id, name, path});
}

void Engine::on_project_downloaded(const events::ProjectDownloaded& e) {
    if (e.error) {
        set_status(fmt::format(kDownloadFailed, e.name, *e.error));
    } else {
        set_status(fmt::format(kDownloaded, e.name, e.path));
    }
}

void Engine::rename_project(const std::string& id, const std::string& name) {
    if (!cloud_.account) return;
    const std::string patch = cloud::name_patch(name, project_name(id));
    if (cloud_.projects) {
        for (ProjectSummary& p : *cloud_.projects) {
            if (p.id == id) p.name = patch;
        }
        ++cloud_.projects_rev;
    }
    if (cloud_.live && cloud_.live->sync.recording_id == id) cloud_.live->sync.name = patch;
    review_.project_renamed(id, patch);
    push_effect(effects::EnqueueSync{cloud_.account->uid,
                                     sync_jobs::Record{id, nlohmann::json{{"name", patch}}}});
}

void Engine::delete_project(const std::string& id) {
    if (!cloud_.account) return;
    // Deleting under a running recording would have it write into a project that is gone.
    if (project_still_recorded(id)) {
        set_status(std::string(kDeleteWhileRecorded));
        return;
    }
    const std::string name = project_name(id);
    push_effect(effects::EnqueueSync{cloud_.account->uid, sync_jobs::DeleteProject{id}});
    cloud_.stored_previews.erase(id);
    cloud_.previews_asked.erase(id);
    if (cloud_.projects) {
        std::erase_if(*cloud_.projects, [&](const ProjectSummary& p) { return p.id == id; });
        ++cloud_.projects_rev;
    }
    if (review_.shows_project(id)) leave_review();
    if (review_.opens_project(id)) review_.cancel_opening();
    set_status(fmt::format(kDeleted, name));
}

}  // namespace korvi
