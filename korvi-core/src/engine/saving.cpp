// Saving the live recording, the meaning of every prompt answer, ending the session and
// closing the application without losing data.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/records/cloud_documents.hpp>

namespace korvi {

namespace {

constexpr std::string_view kNoData = "No data to save.";
constexpr std::string_view kSavedTo = "Saved to {}. New data goes there too as it comes in.";
constexpr std::string_view kSavingAgain = "Saving to {} again.";
constexpr std::string_view kSaveError = "Error saving data: {}";
constexpr std::string_view kAutoSaveFailed =
    "Couldn't save to {}: {}. Trying again as data comes in.";
constexpr std::string_view kSessionKept =
    "The recording couldn’t be saved to its file, so the session hasn’t ended. Save it somewhere "
    "else, then End Session.";
constexpr std::string_view kOneOffSaved = "Saved to {}";
constexpr std::string_view kNewReaderRecording = "Started a new recording for the new reader.";
constexpr std::string_view kNewReaderOnline =
    "Saved to your KORVI account, and started a new recording for the new reader.";
constexpr std::string_view kSessionEndedEmpty = "Session ended. Nothing was recorded.";
constexpr std::string_view kSessionEndedDiscarded =
    "Session ended without saving. Back to the start page.";
constexpr std::string_view kSessionEnded = "the session ended";
constexpr std::string_view kSavingToAccount = "Saving to your KORVI account…";
constexpr std::string_view kSavingToFile = "Saving to {}…";
constexpr std::string_view kEndingSaving = "Ending the session: saving to {}…";
constexpr std::string_view kEndingOpening = "Ending the session: opening “{}”…";
constexpr std::string_view kOpeningRecording = "Opening the recording…";
constexpr std::string_view kStreamEnded =
    "Saved “{}” to your KORVI account, and paused. Resume to record on; save to keep what comes "
    "after.";
constexpr std::string_view kSavingBeforeClosing = "Saving to your KORVI account before closing…";
constexpr std::string_view kKeptRecording = "Kept the current recording — new reader not connected.";
constexpr std::string_view kKeptReconnecting =
    "Kept the current recording — new reader not connected. Reconnecting to {}…";
constexpr std::string_view kSignInToSave = "Sign in to save to your KORVI account.";
constexpr std::string_view kSavedLocallyFirst =
    "Saved on this computer; it goes to your KORVI account once there's a connection.";
constexpr std::string_view kSessionEndedSaved = "Session ended: “{}” is saved to {}. {}";
constexpr std::string_view kOpenForReview = "It’s open here for review.";
constexpr std::string_view kYourAccount = "your KORVI account";
constexpr std::string_view kEndedNotOpened = "Session ended and saved, but it couldn’t be opened here: {}";
constexpr std::string_view kSavedNotOpened = "“{}” is saved, but it couldn’t be opened here: {}";
constexpr std::string_view kSavingAnnotationsBeforeClosing = "Saving annotations before closing…";
constexpr std::string_view kFirmwareTitle = "Firmware Update";
constexpr std::string_view kFirmwareRunning =
    "A firmware update is in progress. Cancel it before closing.";
constexpr std::string_view kFinishingSave = "Finishing the save before closing…";
constexpr std::string_view kSavingTo = "Saving to {}";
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
    if (!reader_.identity || !reader_.info) return reader_grid_columns(std::nullopt);
    return reader_grid_columns(reader_.info->channel_count);
}

ReaderModel Engine::save_model() const {
    if (!reader_.identity || !reader_.info) return ReaderModel::korvi_24;
    return model_of_count(reader_.info->channel_count);
}

bool Engine::live_cloud_belongs() const {
    return cloud_.live && cloud_.live->clear_count == recording_.clear_count;
}

std::string Engine::project_value(const std::optional<std::string>& path) const {
    if (live_cloud_belongs()) return cloud_.live->sync.name;
    if (path && !path->empty()) return recording_name_from_path(*path);
    return cloud::default_recording_name(recording_view(), reader_record());
}

std::vector<ParamRow> Engine::recording_header(const std::string& project) const {
    RecordingHeaderInput in;
    in.project = project;
    if (recording_.started) in.start_time = recording_.start_time;
    in.utc_offset = recording_.utc_offset;
    if (reader_.identity && reader_.info) {
        const ReaderInfo& info = *reader_.info;
        RecordingHeaderInput::Reader r;
        r.device_id = info.device_id;
        r.name = reader_.identity->name;
        r.label = fmt::format("{} · {} ({})", reader_.identity->name,
                              model_name(model_of_count(info.channel_count)),
                              reader_type_label(info.reader_type));
        r.firmware = reader_.identity->firmware_version;
        in.reader = std::move(r);
    }
    in.recording_reader_id = recording_.reader_id;
    in.connection = recording_.connection;
    if (cloud_.account) in.user = RecordingHeaderInput::User{cloud_.account->name, cloud_.account->email};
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
        case 0: e.transport = Transport::usb; break;
        case 1: e.transport = Transport::ble; break;
        case 2: e.transport = Transport::sim; break;
        default: break;
    }
    push_effect(effects::UsageEvent{UsageEvent{e}});
}

void Engine::stop_searches(std::string_view reason) {
    stop_brightness_searches(reason);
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
    ++save_.in_flight;
    save_.saved_clear_count = recording_.clear_count;
    save_.pending = PendingSave{path, automatic};
    save_.last_save_ok = false;
    push_effect(effects::SaveFile{path, recording_export(path), automatic, 0});
}

void Engine::auto_save() {
    if (!recording_.file_name || !recording_.dirty || save_.in_flight > 0 || save_.after_save ||
        save_.next_save_at > now_) {
        return;
    }
    save_.started_at = now_;
    const std::string path = *recording_.file_name;
    request_save(path, true);
}

void Engine::on_save_finished(const events::SaveFinished& done) {
    view_changed_ = true;
    switch (done.kind) {
        case 0: on_recording_saved(done); return;
        case 1:
        case 2:
            if (done.error) {
                set_status(fmt::format(kSaveError, *done.error));
            } else {
                set_status(fmt::format(kOneOffSaved, done.path));
                if (done.kind == 1) report_data_saved(true, false);
            }
            return;
        case 3: on_review_written(done); return;
        default: return;
    }
}

void Engine::on_recording_saved(const events::SaveFinished& done) {
    if (save_.in_flight > 0) --save_.in_flight;
    double delay = kMinAutoSaveInterval;
    if (done.flag) {
        if (const std::optional<double> started = std::exchange(save_.started_at, std::nullopt)) {
            delay = std::max(kMinAutoSaveInterval, kAutoSaveBackoff * std::max(0.0, now_ - *started));
        }
    }
    save_.next_save_at = now_ + delay;
    if (save_.pending && save_.pending->path == done.path && save_.pending->automatic == done.flag) {
        save_.last_save_ok = !done.error;
    }
    const bool same_recording = save_.saved_clear_count == recording_.clear_count;
    // Saves answer in the order they landed. Only the latest one asked for decides where the
    // recording lives, and a failure of an older one is made good by the later save in flight.
    const bool latest = save_.pending && save_.pending->path == done.path;
    if (!done.error) {
        if (!done.flag) {
            set_status(fmt::format(kSavedTo, done.path));
        } else if (save_.failure_reported) {
            set_status(fmt::format(kSavingAgain, file_name_of(done.path)));
        }
        if (same_recording) {
            save_.failure_reported = false;
            if (latest) recording_.file_name = done.path;
            if (!done.flag) report_data_saved(false, false);
        }
    } else {
        if (same_recording && save_.in_flight == 0) recording_.dirty = true;
        if (!done.flag) {
            set_status(fmt::format(kSaveError, *done.error));
        } else if (!save_.failure_reported) {
            save_.failure_reported = same_recording;
            set_status(fmt::format(kAutoSaveFailed, file_name_of(done.path), *done.error));
        }
    }
    if (save_.in_flight > 0) return;
    const std::optional<AfterSave> action = std::exchange(save_.after_save, std::nullopt);
    // A close asked for while the session was ending replaces the ending's own follow-up, so
    // the ending is settled here whatever follows, or it would stay under way for good.
    bool ending_settled = false;
    if (!save_.last_save_ok && save_.finishing &&
        save_.finishing->kind == FinishingStep::Kind::saving && save_.finishing->file) {
        ending_settled = true;
        settle_failed_ending();
    }
    if (!action) return;
    if (*action == AfterSave::finish_session && !save_.last_save_ok) return;
    if (save_.last_save_ok) {
        run_after_save_action(*action);
        return;
    }
    if (*action == AfterSave::new_reader_recording) {
        // The reader kept aside still waits for an answer: ask again, the failure is in the
        // status line.
        if (pending_reader_ && !prompts_.holds(PromptKind::reader_switch)) {
            open_prompt(prompts::ReaderSwitch{reader_label()});
        }
        return;
    }
    if (ending_settled && home_ &&
        (*action == AfterSave::close_app || *action == AfterSave::close_again)) {
        // The account's copy was opened instead: nothing is left unsaved here.
        request_close(save_.last_close_request);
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
    if (!save_.finishing->cloud_project) {
        paused_ = save_.finishing->was_paused;
        save_.finishing.reset();
        set_status(std::string(kSessionKept));
    } else {
        save_.finishing->file.reset();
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
            request_close(save_.last_close_request);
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
// Ending the session

bool Engine::session_may_be_left() const { return !save_.finishing && !save_.closing; }

void Engine::end_session() {
    if (home_ || save_.finishing) return;
    if (!recording_.has_samples()) {
        stop_searches(kSessionEnded);
        end_live_sync();
        recording_.clear();
        paused_ = false;
        home_ = true;
        set_status(std::string(kSessionEndedEmpty));
        return;
    }
    std::optional<std::string> project;
    if (live_cloud_belongs()) project = cloud_.live->sync.recording_id;
    const std::optional<std::string> file = recording_.file_name;
    if (!project && !file) {
        if (!prompts_.holds(PromptKind::end_unsaved)) open_prompt(prompts::EndUnsaved{});
        return;
    }
    const std::string name = project_value(file);
    stop_searches(kSessionEnded);
    const bool was_paused = paused_;
    if (project) end_stream();
    paused_ = true;
    if (!file) {
        save_.finishing = FinishingStep{FinishingStep::Kind::saving, 0, std::string(kSavingToAccount),
                                        project, std::nullopt, name};
        open_saved_recording();
        return;
    }
    const std::string file_name = file_name_of(*file);
    save_.finishing = FinishingStep{FinishingStep::Kind::saving, 0,
                                    fmt::format(kSavingToFile, file_name), project, file, name,
                                    was_paused};
    save_.after_save = AfterSave::finish_session;
    set_status(fmt::format(kEndingSaving, file_name));
    request_save(*file, false);
}

void Engine::end_stream() {
    if (!live_cloud_belongs()) return;
    const std::string id = cloud_.live->sync.recording_id;
    const std::string name = cloud_.live->sync.name;
    paused_ = true;
    report_data_saved(false, true);
    end_live_sync();
    recording_.dirty = false;
    if (cloud_.projects) {
        for (ProjectSummary& p : *cloud_.projects) {
            if (p.id == id) p.status = ProjectStatus::finished;
        }
        ++cloud_.projects_rev;
    }
    cloud_.ended = EndedCloudRecording{recording_.clear_count, name};
    cloud_.awaiting_upload = true;
    set_status(fmt::format(kStreamEnded, name));
}

void Engine::open_saved_recording() {
    if (!save_.finishing) return;
    FinishingStep& f = *save_.finishing;
    if (!f.cloud_project && !f.file) {
        save_.finishing.reset();
        view_changed_ = true;
        return;
    }
    f.kind = FinishingStep::Kind::opening;
    f.request = save_.next_request();
    f.text = std::string(f.cloud_project ? kSavingToAccount : kOpeningRecording);

    effects::OpenSavedRecording open;
    open.csv = recording_export(f.file);
    open.key = f.file ? ReviewKey::file(*f.file) : ReviewKey::cloud(*f.cloud_project);
    open.hints.params = open.csv.parameters;
    open.hints.name = f.name;
    for (const auto& [channel, series] : recording_.series) {
        if (series.label) open.hints.channel_names.emplace(*series.label, channel);
    }
    open.hints.utc_offset = recording_.utc_offset;
    open.hints.model = save_model();
    open.request = f.request;
    open.wait = f.cloud_project.has_value();
    push_effect(std::move(open));

    const std::string name = f.name;
    recording_.clear();
    paused_ = false;
    home_ = true;
    set_status(fmt::format(kEndingOpening, name));
}

void Engine::on_saved_recording_opened(events::RecordingOpened& opened) {
    FinishingStep f = std::move(*save_.finishing);
    save_.finishing.reset();
    view_changed_ = true;
    if (!opened.outcome) {
        if (f.name.empty()) {
            set_status(fmt::format(kEndedNotOpened, opened.outcome.error()));
        } else {
            set_status(fmt::format(kSavedNotOpened, f.name, opened.outcome.error()));
        }
        return;
    }
    install_review(std::move(opened.outcome.value()));
    if (f.cloud_project && !f.file) cloud_.awaiting_upload = true;
    const std::string where = f.file ? *f.file : std::string(kYourAccount);
    set_status(fmt::format(kSessionEndedSaved, f.name, where, kOpenForReview));
}

// ---------------------------------------------------------------------------------------
// Prompts

void Engine::answer_prompt(const PromptAnswer& answer) {
    if (std::holds_alternative<answer::Cancel>(answer)) save_.close_retry_pending = false;
    std::optional<Prompt> taken = close_prompt();
    if (!taken) return;
    const PromptKind kind = kind_of(*taken);
    std::optional<AfterSave> action;
    switch (kind) {
        case PromptKind::reader_switch: action = AfterSave::new_reader_recording; break;
        case PromptKind::unsaved_close: action = AfterSave::close_app; break;
        case PromptKind::end_unsaved: action = AfterSave::end_session; break;
        default: break;
    }
    std::visit(
        overloaded{
            [&](const answer::Save& a) {
                // Nothing to save: the prompt's follow-up would wait for a save that never
                // comes, and fire at some later, unrelated save.
                if (!recording_.has_samples()) {
                    set_status(std::string(kNoData));
                    return;
                }
                save_.after_save = action;
                save(a.path);
            },
            [&](const answer::SaveOnline& a) {
                // Not signed in: the question is still open, so it stays answerable.
                if (!save_online(a.name)) {
                    open_prompt(std::move(*taken));
                    return;
                }
                if (kind == PromptKind::reader_switch) {
                    start_new_reader_recording(std::string(kNewReaderOnline));
                } else if (action) {
                    run_after_save_action(*action);
                }
            },
            [&](const answer::Discard&) {
                switch (kind) {
                    case PromptKind::end_unsaved:
                        stop_searches(kSessionEnded);
                        end_live_sync();
                        recording_.clear();
                        paused_ = false;
                        home_ = true;
                        set_status(std::string(kSessionEndedDiscarded));
                        break;
                    case PromptKind::reader_switch:
                    case PromptKind::unsaved_close:
                        run_after_save_action(*action);
                        break;
                    case PromptKind::disconnect: disconnect_reader(); break;
                    case PromptKind::close_session:
                        save_.close_retry_pending = true;
                        request_close(save_.last_close_request);
                        break;
                    default: break;
                }
            },
            [&](const answer::Accept&) {
                switch (kind) {
                    case PromptKind::close_session: end_session(); break;
                    case PromptKind::disconnect:
                        disconnect_reader();
                        end_session();
                        break;
                    case PromptKind::firmware_update: accept_firmware_offer(); break;
                    case PromptKind::app_update:
                        if (!download_page_.empty()) {
                            push_effect(effects::RevealInFolder{download_page_});
                        }
                        break;
                    default: break;
                }
            },
            [&](const answer::Cancel&) {
                if (kind == PromptKind::reader_switch) decline_reader_switch();
            },
        },
        answer);
}

void Engine::decline_reader_switch() {
    pending_reader_.reset();
    connection_.drop_link(outbox_);
    view_changed_ = true;
    if (!recording_.reader_id || !reader_.info) {
        set_status(std::string(kKeptRecording));
        return;
    }
    // Found again by its device id, or where it was last reached.
    std::optional<KnownReader> known;
    if (recording_reader_target_) {
        known = KnownReader{recording_.reader_id, *recording_reader_target_};
    } else if (connection_.state().known_reader) {
        known = KnownReader{recording_.reader_id, connection_.state().known_reader->target};
    }
    connection_.begin_reconnect(std::move(known), now_, outbox_);
    set_status(fmt::format(kKeptReconnecting, reader_label()));
}

// ---------------------------------------------------------------------------------------
// Saving online

bool Engine::save_online(const std::optional<std::string>& typed) {
    if (!cloud_.account) {
        set_status(std::string(kSignInToSave));
        return false;
    }
    if (!live_cloud_belongs()) start_live_cloud_recording(typed.value_or(""));
    report_data_saved(false, true);
    cloud_.awaiting_upload = true;
    set_status(std::string(cloud_.sync_error ? kSavedLocallyFirst : kSavingToAccount));
    return true;
}

void Engine::end_live_sync() {
    if (!cloud_.live) return;
    // The stored file is written while the recording still counts as online, so its
    // "Project" row carries the online name.
    const bool same = cloud_.live->clear_count == recording_.clear_count;
    std::optional<CsvExport> csv;
    if (same) csv = recording_export(std::nullopt);
    LiveCloudRecording live = std::move(*cloud_.live);
    cloud_.live.reset();
    view_changed_ = true;
    // Closing documents only describe the recording they belong to; a cleared one has
    // already lost its samples.
    const std::string& id = live.sync.recording_id;
    live.sync.state = cloud::RecordingState::finished;
    if (same) {
        const RecordingView view = recording_view();
        const std::optional<cloud::ReaderRecord> reader = reader_record();
        for (cloud::ChunkDocument& c : cloud::chunk_document(live.sync, view, std::numeric_limits<double>::infinity())) {
            push_effect(effects::EnqueueSync{live.uid, sync_jobs::Chunk{id, std::move(c.document), c.number}});
        }
        const cloud::ChannelMap channels = cloud::channel_map(view);
        push_effect(effects::EnqueueSync{
            live.uid, sync_jobs::Annotations{id, cloud::annotation_entries(view.annotations, channels)}});
        cloud::StatusDocument status = cloud::status_document(live.sync, view, now_);
        nlohmann::json record = cloud::recording_document(live.sync, view, reader, channels, now_);
        merge_json(record, status.status);
        push_effect(effects::EnqueueSync{
            live.uid, sync_jobs::Upload{id, std::move(*csv), std::move(status.preview), std::move(record)}});
    } else {
        const RecordingView empty;
        cloud::StatusDocument status = cloud::status_document(live.sync, empty, now_);
        push_effect(effects::EnqueueSync{live.uid, sync_jobs::Record{id, std::move(status.status)}});
    }
    push_effect(effects::EnqueueSync{live.uid, sync_jobs::EndLive{id}});
}

void Engine::flush_recording() {
    if (cloud_.live) {
        if (!cloud_.account || cloud_.account->uid != cloud_.live->uid) {
            cloud_.save_error = std::string(kSignedOutReason);
            return;
        }
        nlohmann::json patch = {{"updatedAt", cloud_millis(now_)}};
        push_effect(effects::EnqueueSync{cloud_.live->uid,
                                         sync_jobs::Record{cloud_.live->sync.recording_id, std::move(patch)}});
        return;
    }
    if (recording_.file_name && recording_.dirty && recording_.has_samples()) {
        const std::string path = *recording_.file_name;
        request_save(path, true);
    }
}

// ---------------------------------------------------------------------------------------
// Closing

void Engine::close_when_saved() {
    save_.closing = true;
    if (cloud_.live) {
        set_status(std::string(kSavingBeforeClosing));
        if (live_cloud_belongs()) report_data_saved(false, true);
    }
    end_live_sync();
    connection_.drop_link(outbox_);
    push_effect(effects::FinishAndExit{});
}

void Engine::request_close(double now) {
    if (save_.closing) return;
    save_.last_close_request = now;
    // The review's annotations first: they have no other copy.
    if (review_) {
        flush_recording();
        if (review_edits_.unsaved() && review_writable(*review_) && !review_edits_.write_error) {
            if (!review_edits_.writing) write_back_review();
            if (review_ && review_edits_.writing) {
                save_.close_after_review_save = true;
                set_status(std::string(kSavingAnnotationsBeforeClosing));
                return;
            }
        }
    }
    // An upload cut off halfway leaves the reader without working firmware.
    if (firmware_.running()) {
        // Pressing close again while the warning waits does not stack more of it.
        const Prompt warning = prompts::Message{std::string(kFirmwareTitle), std::string(kFirmwareRunning)};
        const auto& waiting = prompts_.waiting();
        if (prompts_.current() != warning &&
            std::find(waiting.begin(), waiting.end(), warning) == waiting.end()) {
            open_prompt(warning);
        }
        return;
    }
    // The user is already being asked how to close.
    if (prompts_.holds(PromptKind::unsaved_close) || prompts_.holds(PromptKind::close_session)) {
        return;
    }
    const bool has_samples = recording_.has_samples();
    const bool live = live_cloud_belongs();
    // A live session is ended properly unless the user already chose to just quit.
    if (!save_.close_retry_pending && has_samples && !home_ && !save_.finishing &&
        (live || (recording_.file_name && recording_.dirty))) {
        std::optional<std::string> project;
        if (live) project = cloud_.live->sync.recording_id;
        std::optional<std::string> file;
        if (recording_.file_name) file = file_name_of(*recording_.file_name);
        open_prompt(prompts::CloseSession{project, file});
        return;
    }
    // A save under way decides what is left to ask; ask again once it answered.
    if (save_.in_flight > 0) {
        save_.after_save = AfterSave::close_again;
        set_status(std::string(kFinishingSave));
        return;
    }
    // Unsaved readings with a file of their own are saved there before closing.
    if (recording_.dirty && has_samples && recording_.file_name) {
        const std::string path = *recording_.file_name;
        set_status(fmt::format(kSavingTo, file_name_of(path)));
        save_.after_save = AfterSave::close_app;
        request_save(path, false);
        return;
    }
    if (recording_.dirty && has_samples && !live) {
        std::optional<std::string> file;
        if (recording_.file_name) file = file_name_of(*recording_.file_name);
        open_prompt(prompts::UnsavedClose{file});
        return;
    }
    close_when_saved();
}

}  // namespace korvi
