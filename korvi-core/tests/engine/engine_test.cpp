// The engine core: the view-changed flag, the start-up update check, the update dialogs,
// the prompt queue and the sleep check.
#include <korvi/engine/engine.hpp>

#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "engine/support/scenario.hpp"

namespace korvi {
namespace {

using namespace korvi::testing;

// The flag is already set before any tick, so a new engine publishes its starting state. It stays
// set through ticks until clear_view_changed() is called, and after that a second of idle ticks
// must not raise it again.
TEST(EngineCore, TheFirstTickPublishes) {
    Scenario s;
    EXPECT_TRUE(s.engine().view_changed());
    s.run_for(0.1);
    EXPECT_TRUE(s.engine().view_changed());
    s.engine().clear_view_changed();
    s.run_for(1.0);
    EXPECT_FALSE(s.engine().view_changed());  // nothing happened
}

// The offset is stored at once but is not treated as a visible change, so it neither raises the
// flag nor returns an effect.
TEST(EngineCore, UtcOffsetAloneDoesNotRepublish) {
    Scenario s;
    s.engine().clear_view_changed();
    EXPECT_TRUE(s.send(events::UtcOffsetChanged{3600}).empty());
    EXPECT_FALSE(s.engine().view_changed());
    EXPECT_EQ(s.engine().utc_offset(), 3600);

    // Sharing is on in a new engine, so a loaded false is a real change and has to raise the flag.
    s.send(events::ShareUsageLoaded{false});
    EXPECT_TRUE(s.engine().view_changed());
    EXPECT_FALSE(s.engine().share_usage());
}

// The command is compared with the engine's current setting, and an effect comes out only when the
// two differ. The second false returns nothing because the first one already updated that setting,
// without waiting for an answer to the effect.
TEST(EngineCore, ShareUsageQueuesOnlyAChange) {
    Scenario s;
    EXPECT_TRUE(s.command(cmd::ShareUsage{true}).empty());  // already sharing
    EXPECT_EQ(kinds_of(s.command(cmd::ShareUsage{false})),
              std::vector<std::string>{"SetUsageSharing"});
    EXPECT_FALSE(s.last<effects::SetUsageSharing>().share);
    EXPECT_TRUE(s.command(cmd::ShareUsage{false}).empty());
}

TEST(EngineCore, TheSilentUpdateCheckRunsThreeSecondsAfterTheFirstSearch) {
    Scenario s;
    s.start_search();
    // The two runs bracket the delay: nothing by 2.9 s, exactly one check by 3.1 s. A delay
    // changed by more than a tenth of a second or so fails one side or the other.
    EXPECT_EQ(count_of<effects::CheckForUpdates>(s.run_for(2.9)), 0u);
    const auto out = s.run_for(0.2);
    ASSERT_EQ(count_of<effects::CheckForUpdates>(out), 1u);
    EXPECT_FALSE(effects_of<effects::CheckForUpdates>(out)[0].user);
    EXPECT_EQ(count_of<effects::CheckForUpdates>(s.run_for(60)), 0u);  // once only
}

// The user flag travels with the effect and comes back in UpdateCheckResult, where it decides
// whether a failure or an up-to-date answer is shown. Unlike the silent check, this one sets the
// status straight away.
TEST(EngineCore, CheckForUpdatesIsTheUsersCheck) {
    Scenario s;
    const auto out = s.command(cmd::CheckForUpdates{});
    EXPECT_EQ(effects_of<effects::CheckForUpdates>(out),
              std::vector<effects::CheckForUpdates>{{true}});
    EXPECT_EQ(s.engine().status(), "Checking for updates…");
}

// What an update-check answer shows, by who asked.
TEST(EngineUpdateCheck, AnswersShowByWhoAsked) {
    const std::string up_to_date = "KORVI Vovuduviv is up to date (version 0.11.18).";
    const Prompt latest_msg = prompts::Message{
        "No Updates Available", "You have the latest version of KORVI Vovuduviv, 0.11.18."};
    const std::string not_a_version = "the update server did not answer with a version number";
    // Each row gives an answer, who asked, and the prompt and status expected. Whitespace around
    // the version is ignored. Parts compare as numbers: 0.9.40 is older than 0.11.18, though plain
    // text order would put it later. A newer version is offered to either asker, while failures
    // and up-to-date answers are shown only to a user who asked.
    const struct {
        const char* name;
        Result<std::string> outcome;
        bool user;
        std::optional<Prompt> prompt;
        std::string status;  // empty: unchanged
    } rows[] = {
        {"newer, silent", std::string("0.12.0\n"), false, prompts::AppUpdate{"0.11.18", "0.12.0"},
         ""},
        {"newer, asked", std::string(" 0.11.19 "), true, prompts::AppUpdate{"0.11.18", "0.11.19"},
         ""},
        {"same, silent", std::string("0.11.18\n"), false, std::nullopt, ""},
        {"same, asked", std::string("0.11.18\r\n"), true, latest_msg, up_to_date},
        {"older, asked", std::string("0.9.40"), true, latest_msg, up_to_date},
        {"failed, silent", error("timed out"), false, std::nullopt, ""},
        {"failed, asked", error("timed out"), true,
         prompts::Message{"Update Check Failed", "Could not reach the update server.\n\ntimed out"},
         "Update check failed: timed out"},
        {"an error page, asked", std::string("<html>Not Found</html>"), true,
         prompts::Message{"Update Check Failed",
                          "Could not reach the update server.\n\n" + not_a_version},
         "Update check failed: " + not_a_version},
        {"an empty file, asked", std::string("\n"), true,
         prompts::Message{"Update Check Failed",
                          "Could not reach the update server.\n\n" + not_a_version},
         "Update check failed: " + not_a_version},
        {"an error page, silent", std::string("<html>"), false, std::nullopt, ""},
        {"a dotted word, asked", std::string("1..2"), true,
         prompts::Message{"Update Check Failed",
                          "Could not reach the update server.\n\n" + not_a_version},
         "Update check failed: " + not_a_version},
        {"a pre-release, silent", std::string("0.12.0-beta.1"), false,
         prompts::AppUpdate{"0.11.18", "0.12.0-beta.1"}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh scenario per row keeps one row's prompt from holding the next row's in the
        // queue, and starts the status empty, so an empty expected status means it was left alone.
        Scenario s;
        // The flag starts out set, so without this the check of view_changed() below could not
        // tell a silent answer from a shown one.
        s.engine().clear_view_changed();
        EXPECT_TRUE(s.send(events::UpdateCheckResult{row.outcome, row.user}).empty());
        EXPECT_EQ(s.engine().prompts().current(), row.prompt);
        EXPECT_EQ(s.engine().status(), row.status);
        EXPECT_EQ(s.engine().view_changed(), row.prompt.has_value() || !row.status.empty());
    }
}

// Four answers leave three dialogs: the failure message is open, and the offer and the up-to-date
// message wait in order of arrival. The repeated offer is dropped even though a different asker
// caused it, but the second message is kept, so sharing a kind with the open prompt does not make
// a duplicate.
TEST(EngineUpdateCheck, DialogsWaitBehindTheOpenPromptInTurn) {
    Scenario s;
    s.send(events::UpdateCheckResult{error("offline"), true});
    s.send(events::UpdateCheckResult{std::string("0.12.0"), false});
    s.send(events::UpdateCheckResult{std::string("0.12.0"), true});  // the same offer: once
    s.send(events::UpdateCheckResult{std::string("0.11.18"), true});
    const auto& slot = s.engine().prompts();
    ASSERT_TRUE(slot.current().has_value());
    EXPECT_TRUE(slot.is_open(PromptKind::message));
    ASSERT_EQ(slot.waiting().size(), 2u);
    EXPECT_EQ(kind_of(slot.waiting()[0]), PromptKind::app_update);
    EXPECT_EQ(kind_of(slot.waiting()[1]), PromptKind::message);
}

// The 45 s gap is long enough to count as a sleep and a reader is connected, but no recording was
// started, so no readings were missed from one.
TEST(EngineSleepCheck, NoAsleepNoticeOnTheStartPage) {
    Scenario s;
    const LinkId link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
    s.feed(link, data_line(1, 0, 20.0));
    s.run_for(0.1);
    s.at(s.now() + 45);  // the computer slept: no ticks came
    s.feed(link, data_line(2, 0, 20.0));
    s.run_for(0.1);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 0u);
}

}  // namespace
}  // namespace korvi

namespace korvi {
namespace {

using namespace korvi::testing;

// A recording in progress with a reader sending data, `into` seconds after its start.
struct RecordingSession : ::testing::Test {
    Scenario s;
    LinkId link = 0;
    void SetUp() override {
        // One hour ahead of UTC, so the notice test can tell local times from UTC ones.
        s.send(events::UtcOffsetChanged{3600});
        link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
        s.command(cmd::StartRecording{});
        s.feed(link, data_line(1, 0, 20.0));
        // These 300 s of ordinary ticks are the "5 min into the recording" that the notice text
        // reports.
        s.run_for(300);
    }
    // The computer sleeps for `gap` seconds: the tick after it comes that much later.
    void sleep(double gap) { s.tick_at(*s.last_tick() + gap); }
};

TEST_F(RecordingSession, ASleepOfThirtySecondsIsNoted) {
    // Read before sleeping, because the late tick replaces last_tick() and the start of the gap
    // would be lost.
    const double before = *s.last_tick();
    sleep(30.0);
    ASSERT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 1u);
    const Notice& n = s.engine().notices().entries().back();
    // The key is the time of the last tick before the gap, so it identifies a sleep by its start.
    EXPECT_EQ(n.key, fmt::format("{}", before));
    EXPECT_EQ(n.detail,
              fmt::format("{}–{} (30 s), from 5 min into the recording",
                          format_timestamp(before, 3600), format_timestamp(before + 30, 3600)));
    EXPECT_EQ(s.engine().status(),
              "The computer was asleep for 30 s: there are no readings from then.");
}

TEST_F(RecordingSession, ATickStampedWithoutANumberIsNoSleep) {
    const double before = *s.last_tick();
    // A NaN stamp must not be kept as the last tick: every later difference from it would be NaN,
    // which never compares as 30 or more, and real sleeps would go unnoticed.
    s.engine().handle(events::Tick{}, std::numeric_limits<double>::quiet_NaN());
    s.engine().handle(events::Tick{}, before + 1.0);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 0u);
    // The gap after the odd stamp is still measured from the last real tick.
    s.engine().handle(events::Tick{}, before + 40.0);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 1u);
    // The gap runs from the tick at before + 1 to the one at before + 40, hence 39 s and not 40.
    EXPECT_EQ(s.engine().status(),
              "The computer was asleep for 39 s: there are no readings from then.");
}

// Together with the 30.0 s test this pins the limit: 30 s counts, anything shorter does not.
TEST_F(RecordingSession, AShorterGapIsNotASleep) {
    sleep(29.9);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 0u);
}

TEST_F(RecordingSession, NoSleepIsNotedWhilePaused) {
    s.command(cmd::TogglePause{});
    sleep(600);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 0u);
}

TEST_F(RecordingSession, NoSleepIsNotedWithoutAReader) {
    s.command(cmd::Disconnect{});
    // Disconnecting during a recording may ask first, and the link stays until that is answered.
    if (s.engine().prompts().is_open(PromptKind::disconnect)) {
        s.command(cmd::AnswerPrompt{answer::Discard{}});
    }
    ASSERT_FALSE(s.engine().link_present());
    sleep(600);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 0u);
}

TEST_F(RecordingSession, EachSleepIsNotedOnce) {
    sleep(3600);
    // Ordinary ticks in between give the second sleep a different starting tick, and so a key of
    // its own. Both notices then share one banner with two entries.
    s.run_for(60);
    sleep(7200);
    EXPECT_EQ(s.engine().notices().count(NoticeKind::ComputerAsleep), 2u);
    const auto banners = s.engine().notices().banners();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].entries.size(), 2u);
}

TEST(EngineSleepCheck, TwoGapsFromTheSameTickMakeOneNotice) {
    Scenario s;
    const LinkId link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
    s.command(cmd::StartRecording{});
    s.feed(link, data_line(1, 0, 20.0));
    Engine& e = s.engine();
    const double t = s.now() + 1;
    // The runtime's clock stepped back and the same stretch was slept through twice.
    e.handle(events::Tick{}, t);
    e.handle(events::Tick{}, t + 40);
    e.handle(events::Tick{}, t);
    e.handle(events::Tick{}, t + 40);
    EXPECT_EQ(e.notices().count(NoticeKind::ComputerAsleep), 1u);
}

}  // namespace
}  // namespace korvi
