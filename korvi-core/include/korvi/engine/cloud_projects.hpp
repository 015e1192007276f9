// The account's projects as the page lists them: the listing, the previews drawn for the
// projects the page shows (asked for again no sooner than a retry delay), and the edits the
// session made to the list since it was listed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <korvi/engine/cloud_types.hpp>
#include <korvi/engine/events.hpp>
#include <korvi/engine/session_context.hpp>
#include <korvi/records/preview.hpp>

namespace korvi {

// Previews of a listed project are asked for again no sooner than this.
inline constexpr double kPreviewRetrySeconds = 30.0;
// Stored files above this size are not drawn at all; the preview task would have to
// download and parse them whole.
inline constexpr std::uint64_t kPreviewMaxBytes = 25'000'000;
// Live recordings with more readings than this are drawn from their chunks only once
// they have a stored file.
inline constexpr std::uint64_t kPreviewMaxLiveReadings = 1'000'000;
// A project counts as still being recorded while it is live and its recorder keeps it
// fresh; a live project nobody has touched for this long was left behind by a crash.
inline constexpr double kQuietProjectSeconds = 120.0;

// The recording streamed from here, as the list shows it before the listing has it.
struct LiveProjectEntry {
    std::string id;
    std::string name;
    std::optional<ReaderModel> reader;
    double started_at = 0;  // seconds
};

class CloudProjects {
  public:
    // How often the live project's own preview is redrawn while the page shows it.
    static constexpr double kLivePreviewSeconds = 2.0;

    void start_listing() { loading_ = true; }
    void on_listed(events::ProjectsListed& e, const std::optional<LiveProjectEntry>& live,
                   SessionContext& ctx);
    void on_stored_previews(std::vector<StoredPreview>& previews, SessionContext& ctx);
    void on_previews_loaded(events::PreviewsLoaded& e, SessionContext& ctx);
    void show_previews(std::vector<std::string> ids);
    // Asks for the previews the page shows and lacks; `live_id` is drawn from memory.
    void request_previews(const std::string& uid, const std::optional<std::string>& live_id,
                          SessionContext& ctx);
    // Whether the live project's preview is to be redrawn now; counts as drawn.
    bool live_preview_due(const std::string& live_id, double now);
    void set_preview(const std::string& id, std::optional<Preview> preview, std::string note,
                     SessionContext& ctx);
    // Forgets the listing and every preview (another account, or none).
    void drop();

    // ---- the session's own changes to listed projects ----
    void add_live(ProjectSummary entry);
    void rename(const std::string& id, const std::string& name);
    void describe(const std::string& id, const std::string& description);
    void finish(const std::string& id);
    void remove(const std::string& id);

    const std::optional<std::vector<ProjectSummary>>& list() const { return projects_; }
    const ProjectSummary* find(const std::string& id) const;
    // The name of a listed project, else the id itself.
    std::string name_of(const std::string& id) const;
    std::uint32_t rev() const { return rev_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& error() const { return error_; }

  private:
    void apply_stored_previews();

    std::optional<std::vector<ProjectSummary>> projects_;  // absent until listed
    std::uint32_t rev_ = 0;
    bool loading_ = false;
    std::optional<std::string> error_;
    std::vector<std::string> shown_;                        // the projects the page shows
    std::map<std::string, double> previews_asked_;          // project id -> when it was asked
    std::map<std::string, StoredPreview> stored_previews_;  // by project id, from the last listing
    double live_preview_at_ = -1e300;  // when the live project's preview was last drawn
};

// A preview's traces with the colours of their channels on the reader's model.
Preview preview_of(const std::vector<std::string>& traces, std::optional<ReaderModel> model);

}  // namespace korvi
