#include <korvi/engine/review_session.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <korvi/common/overloaded.hpp>
#include <korvi/engine/format.hpp>
#include <korvi/readings/channel_ids.hpp>
#include <korvi/readings/recording.hpp>

namespace korvi {

namespace {

constexpr std::string_view kOpenFailed = "Couldn’t open “{}”: {}";
constexpr std::string_view kOpenFailedTitle = "Couldn’t Open Recording";
constexpr std::string_view kOpenFailedBody = "“{}” couldn’t be opened: {}.";
constexpr std::string_view kOpened = "Opened “{}”.";
constexpr std::string_view kOpening = "Opening “{}”…";
constexpr std::string_view kNoExportChannel =
    "Choose at least one channel with readings to export.";
constexpr std::string_view kExporting = "Exporting to {}";
constexpr std::size_t kAnnotationLimit = 1000;

}  // namespace

void ReviewSession::open(effects::RecordingSource source, std::optional<std::string> uid,
                         std::string name, ReviewHints&& hints, std::uint64_t request,
                         SessionContext& ctx) {
    const bool is_cloud = std::holds_alternative<effects::CloudProject>(source);
    std::string key = is_cloud ? std::get<effects::CloudProject>(source).id
                               : std::get<effects::LocalFile>(source).path;
    opening_ = PendingOpening{is_cloud, key, request, name};
    ctx.set_status(fmt::format(kOpening, name));
    effects::OpenRecording open;
    open.key = is_cloud ? ReviewKey::cloud(key) : ReviewKey::file(key);
    open.source = std::move(source);
    open.hints = std::move(hints);
    open.uid = std::move(uid);
    open.request = request;
    ctx.push_effect(std::move(open));
}

void ReviewSession::on_opened(events::RecordingOpened& e, SessionContext& ctx) {
    if (!opening_ || opening_->request != e.request) return;
    const PendingOpening opening = std::move(*opening_);
    opening_.reset();
    ctx.mark_view_changed();
    if (!e.outcome) {
        const std::string reason = without_full_stop(e.outcome.error());
        ctx.set_status(fmt::format(kOpenFailed, opening.name, reason));
        ctx.open_prompt(prompts::Message{std::string(kOpenFailedTitle),
                                         fmt::format(kOpenFailedBody, opening.name, reason)});
        return;
    }
    install(std::move(e.outcome.value()), ctx);
    ctx.set_status(fmt::format(kOpened, review_->name));
}

void ReviewSession::install(Review review, SessionContext& ctx) {
    review_ = std::move(review);
    edits_ = ReviewWriteBack{};
    ++key_;
    ctx.mark_view_changed();
}

void ReviewSession::leave(SessionContext& ctx) {
    // Edits younger than the write-back delay would be lost with the review.
    if (review_ && review_writable(*review_) && !edits_.write_error && edits_.unsaved() &&
        edits_.writing != edits_.edits) {
        write_back(ctx);
    }
    review_.reset();
    edits_ = ReviewWriteBack{};
    ctx.mark_view_changed();
}

void ReviewSession::seek(double time) {
    if (!review_) return;
    const auto extent = review_->extent();
    if (!std::isfinite(time) || !extent) return;
    review_->cursor = std::clamp(time, extent->first, extent->second);
}

bool ReviewSession::rename(std::string name, SessionContext& ctx) {
    if (!review_ || name == review_->name) return false;
    review_->name = std::move(name);
    if (review_->key.is_file()) note_edit(ctx);
    return true;
}

bool ReviewSession::describe(std::string description, SessionContext& ctx) {
    if (!review_ || description == review_->description) return false;
    review_->description = std::move(description);
    if (review_->key.is_file()) note_edit(ctx);
    return true;
}

void ReviewSession::export_to(const std::string& path, const ExportOptions& options,
                              SessionContext& ctx) const {
    if (!review_) return;
    const bool any =
        std::any_of(options.channels.begin(), options.channels.end(), [&](std::uint32_t id) {
            auto it = review_->channels.find(id);
            return it != review_->channels.end() && !it->second.times.empty();
        });
    if (!any) {
        ctx.set_status(std::string(kNoExportChannel));
        return;
    }
    CsvExport csv = review_->export_with_options(options);
    if (options.parameters) set_params(csv.parameters);
    ctx.set_status(fmt::format(kExporting, file_name_of(path)));
    ctx.push_effect(effects::SaveFile{path, std::move(csv), false, 2});
}

void ReviewSession::project_renamed(const std::string& id, const std::string& name) {
    if (shows_project(id)) review_->name = name;
}

void ReviewSession::set_params(std::vector<ParamRow>& rows) const {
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

void ReviewSession::note_edit(SessionContext& ctx) {
    ++edits_.edits;
    edits_.last_edit = ctx.now();
    ctx.mark_view_changed();
}

bool ReviewSession::annotation_command(const Command& command, SessionContext& ctx) {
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
                note_edit(ctx);
                return true;
            },
            [&](const cmd::EditAnnotation& c) {
                const std::string text = truncate_name(c.text, kAnnotationLimit);
                if (text.empty()) return true;
                if (replace_annotation_text(review_->annotations, c.id, text)) note_edit(ctx);
                return true;
            },
            [&](const cmd::RemoveAnnotation& c) {
                const std::size_t before = review_->annotations.size();
                std::erase_if(review_->annotations,
                              [&](const Annotation& a) { return a.id == c.id; });
                if (review_->annotations.size() != before) note_edit(ctx);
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
                    note_edit(ctx);
                }
                return true;
            },
            [&](const auto&) { return false; },
        },
        command);
}

void ReviewSession::write_back(SessionContext& ctx) {
    if (!review_ || !review_writable(*review_)) return;
    ExportOptions all;
    all.parameters = true;
    all.annotations = true;
    all.channels = review_->order;
    CsvExport csv = review_->export_with_options(all);
    set_params(csv.parameters);
    edits_.writing = edits_.edits;
    ctx.push_effect(effects::SaveFile{review_->key.text, std::move(csv), false, 3});
}

void ReviewSession::write_back_tick(SessionContext& ctx) {
    if (!review_ || !review_writable(*review_) || !edits_.unsaved()) return;
    if (edits_.writing || edits_.write_error) return;
    if (ctx.now() - edits_.last_edit < kReviewWriteBackDelay) return;
    write_back(ctx);
}

bool ReviewSession::save_before_close(SessionContext& ctx) {
    if (!review_ || !edits_.unsaved() || !review_writable(*review_) || edits_.write_error)
        return false;
    if (!edits_.writing) write_back(ctx);
    return review_ && edits_.writing;
}

void ReviewSession::on_written(const events::SaveFinished& done, SessionContext& ctx) {
    constexpr std::string_view kFailedReason = "it couldn’t be saved to its file: {}";
    constexpr std::string_view kFailed = "Couldn’t save annotations to {}: {}";
    constexpr std::string_view kOrphanFailed =
        "Couldn’t save annotations to {}: {}. Export a copy to keep them.";
    const bool matching = review_ && review_->key.is_file() && review_->key.text == done.path;
    if (matching) {
        const std::uint64_t written = edits_.writing.value_or(edits_.edits);
        edits_.writing.reset();
        if (!done.error) {
            edits_.saved_edits = written;
            edits_.write_error.reset();
        } else {
            // Kept as the review's reason, so it is not written again behind the user's back.
            const std::string reason = fmt::format(kFailedReason, *done.error);
            edits_.write_error = reason;
            review_->read_only = reason;
            ctx.set_status(fmt::format(kFailed, file_name_of(done.path), *done.error));
        }
    } else if (done.error) {
        ctx.set_status(fmt::format(kOrphanFailed, file_name_of(done.path), *done.error));
    }
}

}  // namespace korvi
