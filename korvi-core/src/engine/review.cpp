// The engine's review rules that reach beyond the review itself: which recording a request
// opens (the live one is not opened twice), leaving the review for the start page or the
// live recording, and the edits of a cloud project that go to the account.
#include <korvi/engine/engine.hpp>

#include <utility>

#include <fmt/format.h>

#include <korvi/readings/channel_ids.hpp>

namespace korvi {

namespace {

constexpr std::string_view kLiveOne = "That’s the recording being made here: it’s the live one.";
constexpr std::string_view kBackHome = "Back to the start page.";
constexpr std::string_view kBackLive = "Back to the live recording.";
constexpr std::string_view kRenameWhileRecorded =
    "This project’s name can’t be changed here while it’s still being recorded.";
constexpr std::string_view kDescribeWhileRecorded =
    "This project’s description can’t be changed here while it’s still being recorded.";

}  // namespace

void Engine::open_recording(effects::RecordingSource source, std::optional<std::string> uid,
                            std::string name, ReviewHints&& hints) {
    flush_recording();
    review_.open(std::move(source), std::move(uid), std::move(name), std::move(hints),
                 save_.next_request(), *this);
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
    if (live_cloud_belongs() && cloud_.live()->sync.recording_id == id) {
        leave_review();
        set_status(std::string(kLiveOne));
        return;
    }
    if (!cloud_.account()) return;
    ReviewHints hints;
    hints.utc_offset = utc_offset_;
    const std::string name = project_name(id);
    hints.name = name;
    if (const ProjectSummary* p = projects_.find(id)) {
        hints.model = p->reader;
        if (p->description) hints.params.emplace_back("Description", *p->description);
    }
    open_recording(effects::CloudProject{id}, cloud_.account()->uid, name, std::move(hints));
}

void Engine::on_recording_opened(events::RecordingOpened& e) {
    // Review requests of every kind draw from one counter, so the number alone tells
    // whose answer this is.
    if (save_.awaits_opening(e.request)) {
        on_saved_recording_opened(e);
        return;
    }
    review_.on_opened(e, *this);
}

void Engine::leave_review() {
    review_.cancel_opening();
    flush_recording();
    review_.leave(*this);
}

void Engine::command_close_review() {
    if (!review_.active()) return;
    leave_review();
    set_status(std::string(home_ ? kBackHome : kBackLive));
}

void Engine::command_go_home() {
    if (!session_may_be_left()) return;
    if (review_.active()) {
        command_close_review();
    } else {
        end_session();
    }
}

void Engine::rename_review(const std::string& typed) {
    if (!review_.review()) return;
    const Review& review = *review_.review();
    const bool cloud = !review.key.is_file();
    if (cloud && project_still_recorded(review.key.text)) {
        set_status(std::string(kRenameWhileRecorded));
        return;
    }
    const std::string id = review.key.text;
    std::string name = cloud::name_patch(controls_to_spaces(typed), review.name);
    if (!review_.rename(name, *this)) return;
    if (cloud) rename_project(id, name);
}

void Engine::describe_review(const std::string& typed) {
    if (!review_.review()) return;
    std::string description = controls_to_spaces(typed);
    const bool cloud = !review_.review()->key.is_file();
    const std::string id = review_.review()->key.text;
    if (cloud && project_still_recorded(id)) {
        set_status(std::string(kDescribeWhileRecorded));
        return;
    }
    if (!review_.describe(description, *this) || !cloud) return;
    projects_.describe(id, description);
    if (cloud_.account()) {
        push_effect(effects::EnqueueSync{
            cloud_.account()->uid,
            sync_jobs::Record{id, nlohmann::json{{"description", description}}}});
    }
}

void Engine::on_review_written(const events::SaveFinished& done) {
    constexpr std::string_view kNotSavedTitle = "Annotations Not Saved";
    constexpr std::string_view kNotSaved =
        "The annotations couldn’t be saved to {}. Close again to quit without them, or export a "
        "copy first.";
    review_.on_written(done, *this);
    if (!save_.take_close_after_review_save()) return;
    if (!done.error) {
        request_close(save_.last_close_request());
    } else {
        open_prompt(prompts::Message{std::string(kNotSavedTitle),
                                     fmt::format(kNotSaved, file_name_of(done.path))});
    }
}

}  // namespace korvi
