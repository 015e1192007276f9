// Saving the live recording: to its file, now and then by itself, and to the account.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/records/cloud_documents.hpp>

#include "saving_texts.hpp"

namespace korvi {

namespace {

using saving_texts::kNoData;
using saving_texts::kSavingToAccount;

constexpr std::string_view kSaveError = "Error saving data: {}";
constexpr std::string_view kSessionKept =
    "The recording couldn’t be saved to its file, so the session hasn’t ended. Save it somewhere "
    "else, then End Session.";
constexpr std::string_view kOneOffSaved = "Saved to {}";
constexpr std::string_view kNewReaderRecording = "Started a new recording for the new reader.";
constexpr std::string_view kSignInToSave = "Sign in to save to your KORVI account.";
constexpr std::string_view kSavedLocallyFirst =
    "Saved on this computer; it goes to your KORVI account once there's a connection.";
constexpr std::string_view kSignedOutReason = "you’re signed out";
ReaderModel model_of_count(std::uint32_t channels) {
    if (channels <= 4) return ReaderModel::korvi_4;
    if (channels <= 24) return ReaderModel::korvi_24;
    return ReaderModel::korvi_96;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Small helpers shared with the cloud account

std::uint32_t Engine::save_columns() const {
    if (!reader_.identity() || !reader_.info()) return reader_grid_columns(std::nullopt);
    return reader_grid_columns(reader_.info()->channel_count);
}

ReaderModel Engine::save_model() const {
    if (!reader_.identity() || !reader_.info()) return ReaderModel::korvi_24;
    return model_of_count(reader_.info()->channel_count);
}

bool Engine::live_cloud_belongs() const {
    return cloud_.live() && cloud_.live()->clear_count == recording_.clear_count;
}

std::string Engine::project_value(const std::optional<std::string>& path) const {
    if (live_cloud_belongs()) return cloud_.live()->sync.name;
    if (path && !path->empty()) return recording_name_from_path(*path);
    return cloud::default_recording_name(recording_view(), reader_record());
}

std::vector<ParamRow> Engine::recording_header(const std::string& project) const {
    RecordingHeaderInput in;
    in.project = project;
    if (recording_.started) in.start_time = recording_.start_time;
    in.utc_offset = recording_.utc_offset;
    if (reader_.identity() && reader_.info()) {
        const ReaderInfo& info = *reader_.info();
        RecordingHeaderInput::Reader r;
        r.device_id = info.device_id;
        r.name = reader_.identity()->name;
        r.label = fmt::format("{} · {} ({})", reader_.identity()->name,
                              model_name(model_of_count(info.channel_count)),
                              reader_type_label(info.reader_type));
        r.firmware = reader_.identity()->firmware_version;
        in.reader = std::move(r);
    }
    in.recording_reader_id = recording_.reader_id;
    in.connection = recording_.connection;
    if (cloud_.account())
        in.user = RecordingHeaderInput::User{cloud_.account()->name, cloud_.account()->email};
    const std::uint32_t columns = save_columns();
    for (const auto& [channel, series] : recording_.series) {
        if (series.label && !series.empty()) {
            in.channel_labels.emplace_back(channel_label(channel, columns), *series.label);
        }
    }
    return korvi::recording_header(in);
}

CsvExport Engine::recording_export(const std::optional<std::string>& path) const {
    CsvExport csv = recording_.to_csv_export(save_columns());
    csv.parameters = recording_header(project_value(path));
    return csv;
}

void Engine::report_data_saved(bool one_off, bool online) {
    if (!share_usage_) return;
    DataSavedEvent e;
    if (recording_.started) e.run_started_at = recording_.start_time;
    e.device_id = recording_.reader_id;
    e.time = now_;
    std::uint32_t channels = 0;
    for (const auto& [id, s] : recording_.series) {
        if (!s.empty()) ++channels;
    }
    e.channel_count = channels;
    if (auto bounds = recording_.time_bounds()) e.duration = bounds->second - bounds->first;
    e.target = online ? SaveTarget::online : SaveTarget::file;
    e.scope = one_off ? SaveScope::channel : SaveScope::all;
    switch (recording_.connection) {
        case 0:
            e.transport = Transport::usb;
            break;
        case 1:
            e.transport = Transport::ble;
            break;
        case 2:
            e.transport = Transport::sim;
            break;
        default:
            break;
    }
    push_effect(effects::UsageEvent{UsageEvent{e}});
}

void Engine::stop_searches(std::string_view reason) {
    leds_.stop_searches(reason, led_channels(), *this);
}

// ---------------------------------------------------------------------------------------
// Saving

void Engine::save(const std::string& path) {
    if (!recording_.has_samples()) {
        set_status(std::string(kNoData));
        return;
    }
    request_save(path, false);
}

void Engine::request_save(const std::string& path, bool automatic) {
    recording_.dirty = false;
    saves_.requested(path, automatic, recording_.clear_count);
    push_effect(effects::SaveFile{path, recording_export(path), automatic, 0});
}

void Engine::auto_save() {
    if (!recording_.file_name || !recording_.dirty || save_.after_save() ||
        !saves_.auto_save_due(now_)) {
        return;
    }
    saves_.auto_save_started(now_);
    const std::string path = *recording_.file_name;
    request_save(path, true);
}

void Engine::on_save_finished(const events::SaveFinished& done) {
    view_changed_ = true;
    switch (done.kind) {
        case 0:
            on_recording_saved(done);
            return;
        case 1:
        case 2:
            if (done.error) {
                set_status(fmt::format(kSaveError, *done.error));
            } else {
                set_status(fmt::format(kOneOffSaved, done.path));
                if (done.kind == 1) report_data_saved(true, false);
            }
            return;
        case 3:
            on_review_written(done);
            return;
        default:
            return;
    }
}

void Engine::on_recording_saved(const events::SaveFinished& done) {
    const SaveAnswer answer = saves_.on_answer(done, recording_.clear_count, *this);
    if (answer.file) recording_.file_name = answer.file;
    if (answer.report) report_data_saved(false, false);
    if (answer.dirty) recording_.dirty = true;
    if (saves_.in_flight() > 0) return;
    const std::optional<AfterSave> action = save_.take_after_save();
    // A close asked for while the session was ending replaces the ending's own follow-up, so
    // the ending is settled here whatever follows, or it would stay under way for good.
    bool ending_settled = false;
    if (!saves_.last_save_ok() && save_.saving_to_file()) {
        ending_settled = true;
        settle_failed_ending();
    }
    if (!action) return;
    if (*action == AfterSave::finish_session && !saves_.last_save_ok()) return;
    if (saves_.last_save_ok()) {
        run_after_save_action(*action);
        return;
    }
    if (*action == AfterSave::new_reader_recording) {
        // The reader kept aside still waits for an answer: ask again, the failure is in the
        // status line.
        if (reader_.has_pending() && !prompts_.holds(PromptKind::reader_switch)) {
            open_prompt(prompts::ReaderSwitch{reader_label()});
        }
        return;
    }
    if (ending_settled && home_ &&
        (*action == AfterSave::close_app || *action == AfterSave::close_again)) {
        // The account's copy was opened instead: nothing is left unsaved here.
        request_close(save_.last_close_request());
        return;
    }
    if (*action == AfterSave::close_app || *action == AfterSave::close_again) {
        if (!prompts_.is_open(PromptKind::unsaved_close)) {
            std::optional<std::string> file;
            if (recording_.file_name) file = file_name_of(*recording_.file_name);
            open_prompt(prompts::UnsavedClose{file});
        }
        view_changed_ = true;
    }
}

void Engine::settle_failed_ending() {
    if (!save_.finishing()->cloud_project) {
        paused_ = save_.finishing()->was_paused;
        save_.end_finishing();
        set_status(std::string(kSessionKept));
    } else {
        save_.drop_file();
        open_saved_recording();
    }
}

void Engine::run_after_save_action(AfterSave action) {
    switch (action) {
        case AfterSave::new_reader_recording:
            start_new_reader_recording(std::string(kNewReaderRecording));
            break;
        case AfterSave::close_app:
            // The application goes away: whatever question is open now is moot.
            close_prompt();
            close_when_saved();
            break;
        case AfterSave::close_again:
            request_close(save_.last_close_request());
            break;
        case AfterSave::end_session:
            if (prompts_.is_open(PromptKind::end_unsaved)) close_prompt();
            end_session();
            break;
        case AfterSave::finish_session:
            open_saved_recording();
            break;
    }
}

void Engine::start_new_reader_recording(std::string text) {
    end_live_sync();
    recording_.clear();
    adopt_pending_reader();
    set_status(std::move(text));
}

// ---------------------------------------------------------------------------------------
// Saving online

bool Engine::save_online(const std::optional<std::string>& typed) {
    if (!cloud_.account()) {
        set_status(std::string(kSignInToSave));
        return false;
    }
    if (!live_cloud_belongs()) start_live_cloud_recording(typed.value_or(""));
    report_data_saved(false, true);
    cloud_.await_upload();
    set_status(std::string(cloud_.sync_error() ? kSavedLocallyFirst : kSavingToAccount));
    return true;
}

void Engine::end_live_sync() {
    if (!cloud_.live()) return;
    // The stored file is written while the recording still counts as online, so its
    // "Project" row carries the online name.
    const bool same = cloud_.live()->clear_count == recording_.clear_count;
    std::optional<CsvExport> csv;
    if (same) csv = recording_export(std::nullopt);
    LiveCloudRecording live = std::move(*cloud_.take_live());
    view_changed_ = true;
    // Closing documents only describe the recording they belong to; a cleared one has
    // already lost its samples.
    const std::string& id = live.sync.recording_id;
    live.sync.state = cloud::RecordingState::finished;
    if (same) {
        const RecordingView view = recording_view();
        const std::optional<cloud::ReaderRecord> reader = reader_record();
        for (cloud::ChunkDocument& c :
             cloud::chunk_document(live.sync, view, std::numeric_limits<double>::infinity())) {
            push_effect(effects::EnqueueSync{
                live.uid, sync_jobs::Chunk{id, std::move(c.document), c.number}});
        }
        const cloud::ChannelMap channels = cloud::channel_map(view);
        push_effect(effects::EnqueueSync{
            live.uid,
            sync_jobs::Annotations{id, cloud::annotation_entries(view.annotations, channels)}});
        cloud::StatusDocument status = cloud::status_document(live.sync, view, now_);
        nlohmann::json record = cloud::recording_document(live.sync, view, reader, channels, now_);
        merge_json(record, status.status);
        push_effect(effects::EnqueueSync{
            live.uid,
            sync_jobs::Upload{id, std::move(*csv), std::move(status.preview), std::move(record)}});
    } else {
        const RecordingView empty;
        cloud::StatusDocument status = cloud::status_document(live.sync, empty, now_);
        push_effect(
            effects::EnqueueSync{live.uid, sync_jobs::Record{id, std::move(status.status)}});
    }
    push_effect(effects::EnqueueSync{live.uid, sync_jobs::EndLive{id}});
}

void Engine::flush_recording() {
    if (cloud_.live()) {
        if (!cloud_.account() || cloud_.account()->uid != cloud_.live()->uid) {
            cloud_.fail_save(std::string(kSignedOutReason));
            return;
        }
        nlohmann::json patch = {{"updatedAt", cloud_millis(now_)}};
        push_effect(effects::EnqueueSync{
            cloud_.live()->uid,
            sync_jobs::Record{cloud_.live()->sync.recording_id, std::move(patch)}});
        return;
    }
    if (recording_.file_name && recording_.dirty && recording_.has_samples()) {
        const std::string path = *recording_.file_name;
        request_save(path, true);
    }
}

}  // namespace korvi
