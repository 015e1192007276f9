#include <korvi/engine/cloud_projects.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/records/cloud_documents.hpp>

namespace korvi {

namespace {

constexpr std::string_view kNoReadingsToDraw = "No readings to draw";
constexpr std::string_view kCouldNotDraw = "Couldn’t draw its graph";
constexpr std::string_view kTooBig = "Too big to draw here";

ProjectStatus status_from_text(std::string_view text) {
    if (text == "live") return ProjectStatus::live;
    if (text == "finished") return ProjectStatus::finished;
    return ProjectStatus::stopped;
}

}  // namespace

Preview preview_of(const std::vector<std::string>& traces, std::optional<ReaderModel> model) {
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

const ProjectSummary* CloudProjects::find(const std::string& id) const {
    if (!projects_) return nullptr;
    for (const ProjectSummary& p : *projects_) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::string CloudProjects::name_of(const std::string& id) const {
    const ProjectSummary* p = find(id);
    return p ? p->name : id;
}

void CloudProjects::on_listed(events::ProjectsListed& e,
                              const std::optional<LiveProjectEntry>& live, SessionContext& ctx) {
    ctx.mark_view_changed();
    loading_ = false;
    if (!e.outcome) {
        error_ = e.outcome.error();
        return;
    }
    error_.reset();
    const double now = ctx.now();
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
                  now * 1000.0 - p.updated_at > kQuietProjectSeconds * 1000.0;
        // A preview already drawn for the same content is kept.
        if (const ProjectSummary* old = find(p.id);
            old && old->updated_at == p.updated_at && old->bytes == p.bytes) {
            p.preview = old->preview;
            p.preview_note = old->preview_note;
        }
        list.push_back(std::move(p));
    }
    // The recording streamed from here may not have reached the listing yet.
    if (live && std::none_of(list.begin(), list.end(),
                             [&](const ProjectSummary& p) { return p.id == live->id; })) {
        ProjectSummary p;
        p.id = live->id;
        p.name = live->name;
        p.reader = live->reader;
        p.status = ProjectStatus::live;
        p.started_at = static_cast<double>(cloud_millis(live->started_at));
        p.updated_at = static_cast<double>(cloud_millis(now));
        list.push_back(std::move(p));
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const ProjectSummary& a, const ProjectSummary& b) {
                         return a.started_at > b.started_at;
                     });
    projects_ = std::move(list);
    ++rev_;
    apply_stored_previews();
}

void CloudProjects::on_stored_previews(std::vector<StoredPreview>& previews, SessionContext& ctx) {
    ctx.mark_view_changed();
    stored_previews_.clear();
    for (StoredPreview& p : previews) {
        std::string id = p.id;
        stored_previews_[std::move(id)] = std::move(p);
    }
    apply_stored_previews();
}

// Stored previews are current only while their note names the stored file they were drawn
// from; a re-uploaded project gets a new one.
void CloudProjects::apply_stored_previews() {
    if (!projects_) return;
    bool changed = false;
    for (ProjectSummary& p : *projects_) {
        if (p.preview || !p.bytes) continue;
        auto it = stored_previews_.find(p.id);
        if (it == stored_previews_.end() || it->second.traces.empty()) continue;
        if (it->second.note != preview_note(1, *p.bytes, p.updated_at)) continue;
        p.preview = preview_of(it->second.traces, p.reader);
        p.preview_note.clear();
        changed = true;
    }
    if (changed) ++rev_;
}

void CloudProjects::show_previews(std::vector<std::string> ids) {
    shown_ = std::move(ids);
    live_preview_at_ = -1e300;
}

void CloudProjects::request_previews(const std::string& uid,
                                     const std::optional<std::string>& live_id,
                                     SessionContext& ctx) {
    if (!projects_) return;
    const double now = ctx.now();
    bool changed = false;
    for (const std::string& id : shown_) {
        auto it = std::find_if(projects_->begin(), projects_->end(),
                               [&](const ProjectSummary& p) { return p.id == id; });
        if (it == projects_->end()) continue;
        ProjectSummary& p = *it;
        // The recording made here is drawn from the samples in memory.
        if (live_id == id) continue;
        if (p.preview && p.status != ProjectStatus::live) continue;
        auto asked = previews_asked_.find(id);
        if (asked != previews_asked_.end() && now - asked->second < kPreviewRetrySeconds) continue;
        if (p.bytes && *p.bytes > static_cast<double>(kPreviewMaxBytes)) {
            if (p.preview_note != kTooBig) {
                p.preview_note = std::string(kTooBig);
                changed = true;
            }
            continue;
        }
        previews_asked_[id] = now;
        if (p.bytes && p.status != ProjectStatus::live) {
            ctx.push_effect(
                effects::FetchPreviews{uid, id, preview_note(1, *p.bytes, p.updated_at), true});
        } else {
            ctx.push_effect(effects::FetchPreviews{uid, id, std::nullopt, false});
        }
    }
    if (changed) ++rev_;
}

bool CloudProjects::live_preview_due(const std::string& live_id, double now) {
    if (!projects_) return false;
    if (std::find(shown_.begin(), shown_.end(), live_id) == shown_.end()) return false;
    if (now - live_preview_at_ < kLivePreviewSeconds) return false;
    live_preview_at_ = now;
    return find(live_id) != nullptr;
}

void CloudProjects::set_preview(const std::string& id, std::optional<Preview> preview,
                                std::string note, SessionContext& ctx) {
    if (!projects_) return;
    auto it = std::find_if(projects_->begin(), projects_->end(),
                           [&](const ProjectSummary& p) { return p.id == id; });
    if (it == projects_->end()) return;
    if (it->preview == preview && it->preview_note == note) return;
    it->preview = std::move(preview);
    it->preview_note = std::move(note);
    ++rev_;
    ctx.mark_view_changed();
}

void CloudProjects::on_previews_loaded(events::PreviewsLoaded& e, SessionContext& ctx) {
    if (!projects_) return;
    auto it = std::find_if(projects_->begin(), projects_->end(),
                           [&](const ProjectSummary& p) { return p.id == e.recording_id; });
    if (it == projects_->end()) return;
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
    ++rev_;
    ctx.mark_view_changed();
}

void CloudProjects::drop() {
    if (projects_) ++rev_;
    projects_.reset();
    loading_ = false;
    error_.reset();
    previews_asked_.clear();
    stored_previews_.clear();
}

void CloudProjects::add_live(ProjectSummary entry) {
    if (!projects_) return;
    projects_->insert(projects_->begin(), std::move(entry));
    ++rev_;
}

void CloudProjects::rename(const std::string& id, const std::string& name) {
    if (!projects_) return;
    for (ProjectSummary& p : *projects_) {
        if (p.id == id) p.name = name;
    }
    ++rev_;
}

void CloudProjects::describe(const std::string& id, const std::string& description) {
    if (!projects_) return;
    for (ProjectSummary& p : *projects_) {
        if (p.id == id)
            p.description = description.empty() ? std::nullopt : std::optional(description);
    }
    ++rev_;
}

void CloudProjects::finish(const std::string& id) {
    if (!projects_) return;
    for (ProjectSummary& p : *projects_) {
        if (p.id == id) p.status = ProjectStatus::finished;
    }
    ++rev_;
}

void CloudProjects::remove(const std::string& id) {
    stored_previews_.erase(id);
    previews_asked_.erase(id);
    if (!projects_) return;
    std::erase_if(*projects_, [&](const ProjectSummary& p) { return p.id == id; });
    ++rev_;
}

}  // namespace korvi
