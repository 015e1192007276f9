// Review control: opening a file or a cloud project for review, editing it, writing its
// annotations back and leaving it.
#include <korvi/engine/engine.hpp>

#include <utility>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/readings/channel_ids.hpp>

namespace korvi {

namespace {

constexpr std::string_view kOpenFailed = "Couldn’t open “{}”: {}";
constexpr std::string_view kOpenFailedTitle = "Couldn’t Open Recording";
constexpr std::string_view kOpenFailedBody = "“{}” couldn’t be opened: {}.";
constexpr std::string_view kOpened = "Opened “{}”.";
constexpr std::string_view kOpening = "Opening “{}”…";
constexpr std::string_view kLiveOne = "That’s the recording being made here: it’s the live one.";
constexpr std::string_view kBackHome = "Back to the start page.";
constexpr std::string_view kBackLive = "Back to the live recording.";
constexpr std::string_view kNoExportChannel =
    "Choose at least one channel with readings to export.";
constexpr std::string_view kExporting = "Exporting to {}";
constexpr std::string_view kRenameWhileRecorded =
    "This project’s name can’t be changed here while it’s still being recorded.";
constexpr std::string_view kDescribeWhileRecorded =
    "This project’s description can’t be changed here while it’s still being recorded.";
constexpr std::size_t kAnnotationLimit = 1000;

}  // namespace

void Engine::open_recording(effects::RecordingSource source, std::optional<std::string> uid,
                            std::string name, ReviewHints hints) {
    flush_recording();
    const std::uint64_t request = save_.next_request();
    const bool is_cloud = std::holds_alternative<effects::CloudProject>(source);
    std::string key = is_cloud ? std::get<effects::CloudProject>(source).id
                               : std::get<effects::LocalFile>(source).path;
    opening_ = PendingOpening{is_cloud, key, request, name};
    set_status(fmt::format(kOpening, name));
    effects::OpenRecording open;
    open.key = is_cloud ? ReviewKey::cloud(key) : ReviewKey::file(key);
    open.source = std::move(source);
    open.hints = std::move(hints);
    open.uid = std::move(uid);
    open.request = request;
    push_effect(std::move(open));
}

void Engine::command_open_recording(const std::string& path) {
    if (recording_.file_name && *recording_.file_name == path) {
        leave_review();
        set_status(std::string(kLiveOne));
        return;
    }
    ReviewHints hints;
    hints.utc_offset = utc_offset_;
    open_recording(effects::LocalFile{path}, std::nullopt, file_name_of(path), std::move(hints));
}

void Engine::command_open_project(const std::string& id) {
    if (live_cloud_belongs() && cloud_.live->sync.recording_id == id) {
        leave_review();
        set_status(std::string(kLiveOne));
        return;
    }
    if (!cloud_.account) return;
    ReviewHints hints;
    hints.utc_offset = utc_offset_;
    const std::string name = project_name(id);
    hints.name = name;
    if (const ProjectSummary* p = find_project(id)) {
        hints.model = p->reader;
        if (p->description) hints.params.emplace_back("Description", *p->description);
    }
    open_recording(effects::CloudProject{id}, cloud_.account->uid, name, std::move(hints));
}

void Engine::on_recording_opened(events::RecordingOpened& e) {
    // Review requests of every kind draw from one counter, so the number alone tells
    // whose answer this is.
    if (save_.finishing && save_.finishing->kind == FinishingStep::Kind::opening &&
        save_.finishing->request == e.request) {
        on_saved_recording_opened(e);
        return;
    }
    if (!opening_ || opening_->request != e.request) return;
    const PendingOpening opening = std::move(*opening_);
    opening_.reset();
    view_changed_ = true;
    if (!e.outcome) {
        const std::string reason = without_full_stop(e.outcome.error());
        set_status(fmt::format(kOpenFailed, opening.name, reason));
        open_prompt(prompts::Message{std::string(kOpenFailedTitle),
                                     fmt::format(kOpenFailedBody, opening.name, reason)});
        return;
    }
    install_review(std::move(e.outcome.value()));
    set_status(fmt::format(kOpened, review_->name));
}

void Engine::install_review(Review review) {
    review_ = std::move(review);
    review_edits_ = ReviewWriteBack{};
    ++review_key_;
    view_changed_ = true;
}

void Engine::leave_review() {
    opening_.reset();
    flush_recording();
    // Edits younger than the write-back delay would be lost with the review.
    if (review_ && review_writable(*review_) && !review_edits_.write_error &&
        review_edits_.unsaved() && review_edits_.writing != review_edits_.edits) {
        write_back_review();
    }
    review_.reset();
    review_edits_ = ReviewWriteBack{};
    view_changed_ = true;
}

void Engine::command_close_review() {
    if (!review_ && !opening_) return;
    leave_review();
    set_status(std::string(home_ ? kBackHome : kBackLive));
}

void Engine::command_go_home() {
    if (!session_may_be_left()) return;
    if (review_ || opening_) {
        command_close_review();
    } else {
        end_session();
    }
}

void Engine::seek_review(double time) {
    if (!review_) return;
    const auto extent = review_->extent();
    if (!std::isfinite(time) || !extent) return;
    review_->cursor = std::clamp(time, extent->first, extent->second);
}

void Engine::rename_review(const std::string& typed) {
    if (!review_) return;
    const bool cloud = !review_->key.is_file();
    if (cloud && project_still_recorded(review_->key.text)) {
        set_status(std::string(kRenameWhileRecorded));
        return;
    }
    const std::string name = cloud::name_patch(controls_to_spaces(typed), review_->name);
    if (name == review_->name) return;
    review_->name = name;
    if (cloud) {
        rename_project(review_->key.text, name);
    } else {
        note_review_edit();
    }
}

void Engine::describe_review(const std::string& typed) {
    if (!review_) return;
    const std::string description = controls_to_spaces(typed);
    const bool cloud = !review_->key.is_file();
    if (cloud && project_still_recorded(review_->key.text)) {
        set_status(std::string(kDescribeWhileRecorded));
        return;
    }
    if (description == review_->description) return;
    review_->description = description;
    if (!cloud) {
        note_review_edit();
        return;
    }
    if (cloud_.projects) {
        for (ProjectSummary& p : *cloud_.projects) {
            if (p.id == review_->key.text) {
                p.description = description.empty() ? std::nullopt : std::optional(description);
            }
        }
        ++cloud_.projects_rev;
    }
    if (cloud_.account) {
        push_effect(effects::EnqueueSync{
            cloud_.account->uid,
            sync_jobs::Record{review_->key.text, nlohmann::json{{"description", description}}}});
    }
}

void Engine::export_review(const std::string& path, const ExportOptions& options) {
    if (!review_) return;
    const bool any =
        std::any_of(options.channels.begin(), options.channels.end(), [&](std::uint32_t id) {
            auto it = review_->channels.find(id);
            return it != review_->channels.end() && !it->second.times.empty();
        });
    if (!any) {
        set_status(std::string(kNoExportChannel));
        return;
    }
    CsvExport csv = review_->export_with_options(options);
    if (options.parameters) set_review_params(csv.parameters);
    set_status(fmt::format(kExporting, file_name_of(path)));
    push_effect(effects::SaveFile{path, std::move(csv), false, 2});
}

// The "Project" and "Description" rows follow the review's current name and description.
void Engine::set_review_params(std::vector<ParamRow>& rows) const {
    auto set = [&](std::string_view key, const std::string& value) {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const ParamRow& r) { return r.first == key; });
        if (it != rows.end()) {
            it->second = value;
        } else if (!value.empty()) {
            rows.emplace_back(std::string(key), value);
        }
    };
    set("Project", review_->name);
    set("Description", review_->description);
}

void Engine::note_review_edit() {
    ++review_edits_.edits;
    review_edits_.last_edit = now_;
    view_changed_ = true;
}

bool Engine::review_annotation_command(const Command& command) {
    if (!review_) return false;
    return std::visit(
        overloaded{
            [&](const cmd::AddAnnotation& c) {
                const std::string text = truncate_name(c.text, kAnnotationLimit);
                if (text.empty()) return true;
                double time = c.time.value_or(review_->cursor);
                if (const auto extent = review_->extent(); extent && std::isfinite(time)) {
                    time = std::clamp(time, extent->first, extent->second);
                }
                review_->annotations.push_back(
                    Annotation{text, c.channel, time, ++review_->last_annotation_id});
                note_review_edit();
                return true;
            },
            [&](const cmd::EditAnnotation& c) {
                const std::string text = truncate_name(c.text, kAnnotationLimit);
                if (text.empty()) return true;
                if (replace_annotation_text(review_->annotations, c.id, text)) note_review_edit();
                return true;
            },
            [&](const cmd::RemoveAnnotation& c) {
                const std::size_t before = review_->annotations.size();
                std::erase_if(review_->annotations,
                              [&](const Annotation& a) { return a.id == c.id; });
                if (review_->annotations.size() != before) note_review_edit();
                return true;
            },
            [&](const cmd::MoveAnnotation& c) {
                auto it = std::find_if(review_->annotations.begin(), review_->annotations.end(),
                                       [&](const Annotation& a) { return a.id == c.id; });
                if (it == review_->annotations.end() || !std::isfinite(c.time)) return true;
                double time = c.time;
                if (const auto extent = review_->extent()) {
                    time = std::clamp(time, extent->first, extent->second);
                }
                if (time != it->time) {
                    it->time = time;
                    note_review_edit();
                }
                return true;
            },
            [&](const auto&) { return false; },
        },
        command);
}

void Engine::write_back_review() {
    if (!review_ || !review_writable(*review_)) return;
    ExportOptions all;
    all.parameters = true;
    all.annotations = true;
    all.channels = review_->order;
    CsvExport csv = review_->export_with_options(all);
    set_review_params(csv.parameters);
    review_edits_.writing = review_edits_.edits;
    push_effect(effects::SaveFile{review_->key.text, std::move(csv), false, 3});
}

void Engine::review_write_back_tick() {
    if (!review_ || !review_writable(*review_) || !review_edits_.unsaved()) return;
    if (review_edits_.writing || review_edits_.write_error) return;
    if (now_ - review_edits_.last_edit < kReviewWriteBackDelay) return;
    write_back_review();
}

void Engine::on_review_written(const events::SaveFinished& done) {
    constexpr std::string_view kFailedReason = "it couldn’t be saved to its file: {}";
    constexpr std::string_view kFailed = "Couldn’t save annotations to {}: {}";
    constexpr std::string_view kOrphanFailed =
        "Couldn’t save annotations to {}: {}. Export a copy to keep them.";
    constexpr std::string_view kNotSavedTitle = "Annotations Not Saved";
    constexpr std::string_view kNotSaved =
        "The annotations couldn’t be saved to {}. Close again to quit without them, or export a "
        "copy first.";
    const bool matching = review_ && review_->key.is_file() && review_->key.text == done.path;
    if (matching) {
        const std::uint64_t written = review_edits_.writing.value_or(review_edits_.edits);
        review_edits_.writing.reset();
        if (!done.error) {
            review_edits_.saved_edits = written;
            review_edits_.write_error.reset();
        } else {
            // Kept as the review's reason, so it is not written again behind the user's back.
            const std::string reason = fmt::format(kFailedReason, *done.error);
            review_edits_.write_error = reason;
            review_->read_only = reason;
            set_status(fmt::format(kFailed, file_name_of(done.path), *done.error));
        }
    } else if (done.error) {
        set_status(fmt::format(kOrphanFailed, file_name_of(done.path), *done.error));
    }
    if (!save_.close_after_review_save) return;
    save_.close_after_review_save = false;
    if (!done.error) {
        request_close(save_.last_close_request);
    } else {
        open_prompt(prompts::Message{std::string(kNotSavedTitle),
                                     fmt::format(kNotSaved, file_name_of(done.path))});
    }
}

}  // namespace korvi
