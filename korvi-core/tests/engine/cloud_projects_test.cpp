// The project list on its own: which previews it asks for and when again, which stored
// previews still fit their project, and what a new listing keeps. The account flow through
// the engine is in cloud_test.cpp.
#include <korvi/engine/cloud_projects.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingContext;

constexpr double kNow = 1'767'225'600.0;

ProjectEntry entry(std::string id, std::string status = "stopped", std::uint64_t bytes = 0,
                   std::int64_t updated_ms = 1'767'225'000'000) {
    ProjectEntry e;
    e.id = std::move(id);
    e.name = "Run " + e.id;
    e.status = std::move(status);
    e.bytes = bytes;
    if (bytes > 0) e.file = "recording.csv";
    e.started_at = updated_ms - 60'000;
    e.updated_at = updated_ms;
    return e;
}

struct CloudProjectsList : ::testing::Test {
    RecordingContext ctx;
    CloudProjects projects;

    CloudProjectsList() { ctx.time = kNow; }
    void list(std::vector<ProjectEntry> entries, std::optional<LiveProjectEntry> live = {}) {
        events::ProjectsListed e{"u1", std::move(entries)};
        projects.on_listed(e, live, ctx);
    }
    std::vector<std::string> asked() {
        std::vector<std::string> ids;
        for (const auto& f : ctx.all<effects::FetchPreviews>()) ids.push_back(f.recording_id);
        ctx.effects.clear();
        return ids;
    }
};

TEST_F(CloudProjectsList, AsksForShownPreviewsAgainOnlyAfterTheRetryDelay) {
    list({entry("a", "stopped", 500), entry("b"), entry("c")});
    projects.show_previews({"a", "b", "missing"});
    projects.request_previews("u1", std::nullopt, ctx);
    EXPECT_THAT(asked(), ElementsAre("a", "b"));
    const auto first = ctx.all<effects::FetchPreviews>();

    ctx.time = kNow + kPreviewRetrySeconds - 1;
    projects.request_previews("u1", std::nullopt, ctx);
    EXPECT_THAT(asked(), IsEmpty());
    ctx.time = kNow + kPreviewRetrySeconds;
    projects.request_previews("u1", std::nullopt, ctx);
    EXPECT_THAT(asked(), ElementsAre("a", "b"));

    // The live recording made here is drawn from memory, never fetched.
    ctx.time += kPreviewRetrySeconds;
    projects.request_previews("u1", std::string("a"), ctx);
    EXPECT_THAT(asked(), ElementsAre("b"));
}

TEST_F(CloudProjectsList, AStoredFileIsDrawnFromTheFileAndATooBigOneNotAtAll) {
    list({entry("small", "stopped", 500), entry("big", "stopped", kPreviewMaxBytes + 1),
          entry("live", "live", 500)});
    projects.show_previews({"small", "big", "live"});
    const std::uint32_t rev = projects.rev();
    projects.request_previews("u1", std::nullopt, ctx);
    const auto fetched = ctx.all<effects::FetchPreviews>();
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].recording_id, "small");
    EXPECT_TRUE(fetched[0].from_file);
    EXPECT_EQ(fetched[0].note, "file:500:1767225000000");
    EXPECT_EQ(fetched[1].recording_id, "live");
    EXPECT_FALSE(fetched[1].from_file) << "a live project is drawn from its chunks";
    EXPECT_EQ(projects.find("big")->preview_note, "Too big to draw here");
    EXPECT_EQ(projects.rev(), rev + 1);
}

TEST_F(CloudProjectsList, AStoredPreviewIsUsedOnlyForTheFileItWasDrawnFrom) {
    list({entry("same", "stopped", 500), entry("reuploaded", "stopped", 700)});
    std::vector<StoredPreview> stored = {{"same", {"trace"}, "file:500:1767225000000"},
                                         {"reuploaded", {"trace"}, "file:500:1767225000000"}};
    projects.on_stored_previews(stored, ctx);
    ASSERT_TRUE(projects.find("same")->preview);
    EXPECT_THAT(projects.find("same")->preview->traces, ElementsAre("trace"));
    EXPECT_EQ(projects.find("same")->preview->colors.size(), 1u);
    EXPECT_FALSE(projects.find("reuploaded")->preview);
}

TEST_F(CloudProjectsList, ANewListingKeepsPreviewsOfUnchangedProjectsAndAddsTheLiveOne) {
    list({entry("kept", "stopped", 500), entry("changed", "stopped", 500)});
    events::PreviewsLoaded drawn{"u1", "kept", std::nullopt, PreviewTraces{{"t"}, 0, 1, 0, 1}};
    projects.on_previews_loaded(drawn, ctx);
    events::PreviewsLoaded failed{"u1", "changed", std::nullopt, std::string("HTTP 500")};
    projects.on_previews_loaded(failed, ctx);
    EXPECT_EQ(projects.find("changed")->preview_note, "Couldn’t draw its graph");

    list({entry("kept", "stopped", 500), entry("changed", "stopped", 900)},
         LiveProjectEntry{"here", "Live here", ReaderModel::korvi_24, kNow - 30});
    EXPECT_TRUE(projects.find("kept")->preview);
    EXPECT_EQ(projects.find("changed")->preview_note, "") << "its content changed";
    const ProjectSummary* live = projects.find("here");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->status, ProjectStatus::live);
    EXPECT_EQ(live->name, "Live here");
    EXPECT_EQ(projects.list()->front().id, "here") << "newest first";
}

TEST_F(CloudProjectsList, ALiveProjectNobodyUpdatedLatelyIsQuiet) {
    const auto ms = [](double s) { return static_cast<std::int64_t>(s * 1000); };
    list({entry("fresh", "live", 0, ms(kNow - kQuietProjectSeconds + 1)),
          entry("left", "live", 0, ms(kNow - kQuietProjectSeconds - 1)),
          entry("old", "stopped", 0, ms(kNow - 10 * kQuietProjectSeconds))});
    EXPECT_FALSE(projects.find("fresh")->quiet);
    EXPECT_TRUE(projects.find("left")->quiet);
    EXPECT_FALSE(projects.find("old")->quiet) << "only a live project can be left behind";
}

TEST_F(CloudProjectsList, AFailedListingKeepsTheListAndSaysWhy) {
    list({entry("a")});
    projects.start_listing();
    events::ProjectsListed e{"u1", error("the cloud said 503")};
    projects.on_listed(e, std::nullopt, ctx);
    EXPECT_FALSE(projects.loading());
    EXPECT_EQ(projects.error(), "the cloud said 503");
    EXPECT_NE(projects.find("a"), nullptr);
    projects.drop();
    EXPECT_FALSE(projects.list());
    EXPECT_EQ(projects.name_of("a"), "a") << "an unlisted project is named by its id";
}

TEST_F(CloudProjectsList, TheLivePreviewIsRedrawnAtMostEveryFewSecondsWhileShown) {
    list({entry("here", "live")});
    EXPECT_FALSE(projects.live_preview_due("here", kNow)) << "not shown";
    projects.show_previews({"here"});
    EXPECT_TRUE(projects.live_preview_due("here", kNow));
    EXPECT_FALSE(projects.live_preview_due("here", kNow + CloudProjects::kLivePreviewSeconds / 2));
    EXPECT_TRUE(projects.live_preview_due("here", kNow + CloudProjects::kLivePreviewSeconds));
    projects.show_previews({"here"});
    EXPECT_TRUE(projects.live_preview_due("here", kNow + CloudProjects::kLivePreviewSeconds))
        << "showing it again draws it at once";
}

}  // namespace
}  // namespace korvi
