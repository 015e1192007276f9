// Saving the live recording, the prompt answers, ending the session and closing.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvi/records/csv_export.hpp>
#include <korvi/records/review.hpp>

#include "engine/support/scenario.hpp"
#include "records/support/csv_text.hpp"

namespace korvi {
namespace {

using testing::data_line;
using testing::effects_of;
using testing::info_record;
using testing::Scenario;
using testing::usb_candidate;

// The expected texts below spell out this path, the name run.csv and the project name run, so a
// change here has to be carried into them.
constexpr const char* kPath = "/data/run.csv";

// A connected reader, a recording started, and a few seconds of readings.
struct Session {
    Scenario s;
    LinkId link = 0;

    Session() {
        // The order matters: a reader is connected first, then the recording starts, then readings
        // arrive. A fresh Session therefore holds three seconds of unsaved readings and has no
        // file yet.
        link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
        s.command(cmd::StartRecording{});
        readings(3);
    }

    // `seconds` seconds of fresh readings on the first well and the block reference.
    void readings(int seconds) {
        // Each round feeds two lines and lets one second pass, so the count is also the time that
        // goes by. Automatic saves can go out during a longer call: after a save, readings(11)
        // crosses the 10 s pause and readings(1) does not.
        for (int i = 0; i < seconds; ++i) {
            s.feed(link, data_line(0, 0, 20.0 + 0.1 * i) + data_line(0, 0, 22.0, "BLOCKREF0"));
            s.run_for(1.0);
        }
    }

    const Engine& e() const { return s.engine(); }
    std::vector<effects::SaveFile> saves(const std::vector<Effect>& effects) const {
        return effects_of<effects::SaveFile>(effects);
    }
    // Saves the recording to kPath and answers it.
    void save_ok() {
        // The scenario doesn't answer file jobs by itself. The test plays the file's side, and
        // until it sends SaveFinished the save counts as in flight.
        s.command(cmd::Save{kPath});
        s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    }
    std::optional<PromptKind> prompt() const {
        // Just the prompt on show is looked at. Those queued behind it are checked through
        // waiting().
        const auto& p = e().prompts().current();
        return p ? std::optional<PromptKind>(kind_of(*p)) : std::nullopt;
    }
    // The whole history is searched, so this stays true once the app has quit. Tests that ask
    // which step caused the exit look at that step's own effects.
    bool exited() const { return !effects_of<effects::FinishAndExit>(s.history()).empty(); }
};

std::string param(const CsvExport& csv, std::string_view key) {
    for (const auto& [k, v] : csv.parameters)
        if (k == key) return v;
    // A missing key gives a visible marker, so a failed comparison shows that the row wasn't there
    // instead of an empty text.
    return "(none)";
}

Review review_of(const CsvExport& csv, ReviewKey key) {
    // The engine's export is turned into CSV text and read back, so the review handed to it comes
    // from what it really saved. The caller chooses the key, which lets a test pass the same data
    // off as another file.
    auto bytes = csv_text(csv);
    EXPECT_TRUE(bytes.ok());
    auto review = Review::from_csv(bytes.value(), std::move(key), ReviewHints{});
    EXPECT_TRUE(review.ok()) << (review.ok() ? "" : review.error());
    return review.ok() ? review.value() : Review{};
}

TEST(SessionScenario, ConnectRecordSaveEndAndQuit) {
    Session t;
    ASSERT_TRUE(t.e().recording().has_samples());

    // A user save writes the whole recording with its header rows.
    const auto saved = t.saves(t.s.command(cmd::Save{kPath}));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path, kPath);
    EXPECT_FALSE(saved[0].flag);
    EXPECT_EQ(saved[0].kind, 0);
    EXPECT_EQ(param(saved[0].csv, "Project"), "run");
    EXPECT_EQ(param(saved[0].csv, "Reader Name"), "Bench Reader");
    EXPECT_FALSE(saved[0].csv.channels.empty());
    // The flag drops when the save goes out, before any answer. Readings that arrive in between
    // can set it again, and a failed answer puts it back.
    EXPECT_FALSE(t.e().recording().dirty);

    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_EQ(t.e().status(), "Saved to /data/run.csv. New data goes there too as it comes in.");
    EXPECT_EQ(t.e().recording().file_name, kPath);

    // New readings go to the same file by themselves, silently, no sooner than 10 s later.
    const std::size_t m = t.s.mark();
    // Twelve seconds cross the 10 s pause once. The save that goes out then is not answered inside
    // the call, so no second one can start and the count is exactly one.
    t.readings(12);
    const auto autos = t.saves(t.s.since(m));
    ASSERT_EQ(autos.size(), 1u);
    EXPECT_TRUE(autos[0].flag);
    t.s.send(events::SaveFinished{kPath, std::nullopt, true, 0});
    EXPECT_EQ(t.e().status(), "Saved to /data/run.csv. New data goes there too as it comes in.");

    // Ending the session saves once more, then opens the file for review.
    t.readings(1);
    // The automatic save was answered a second or more after it started, which puts the next one
    // at least 20 s off. The single new reading is thus still unsaved, and the save seen here is
    // the ending's own.
    const auto ending = t.saves(t.s.command(cmd::EndSession{}));
    ASSERT_EQ(ending.size(), 1u);
    EXPECT_EQ(t.e().status(), "Ending the session: saving to run.csv…");
    EXPECT_EQ(t.e().finishing_text(), "Saving to run.csv…");
    EXPECT_TRUE(t.e().paused());

    // The answer takes the engine home and drops the live readings, so the effect has to carry the
    // CSV, the key and the request number that the opening needs.
    const auto opened = effects_of<effects::OpenSavedRecording>(
        t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].key, ReviewKey::file(kPath));
    EXPECT_TRUE(t.e().home());
    EXPECT_FALSE(t.e().recording().has_samples());
    EXPECT_EQ(t.e().status(), "Ending the session: opening “run”…");
    EXPECT_EQ(t.e().finishing_text(), "Opening the recording…");

    // The answer must repeat the request number from the effect; that number is how the engine
    // knows it as the ending's own opening.
    t.s.send(events::RecordingOpened{review_of(opened[0].csv, opened[0].key), opened[0].request});
    EXPECT_FALSE(t.e().finishing_text());
    ASSERT_TRUE(t.e().review());
    EXPECT_EQ(t.e().status(),
              "Session ended: “run” is saved to /data/run.csv. It’s open here for review.");

    // Nothing unsaved is left: quitting goes straight out and drops the link.
    const auto quit = t.s.command(cmd::RequestClose{});
    EXPECT_EQ(effects_of<effects::FinishAndExit>(quit).size(), 1u);
    EXPECT_EQ(effects_of<effects::CloseLink>(quit).size(), 1u);
}

TEST(SaveRecording, WithoutSamplesSaysSoAndQueuesNothing) {
    Scenario s;
    s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
    s.command(cmd::StartRecording{});
    // With no samples the command ends in a status alone. No file job exists, so no answer may be
    // expected for it.
    EXPECT_TRUE(effects_of<effects::SaveFile>(s.command(cmd::Save{kPath})).empty());
    EXPECT_EQ(s.engine().status(), "No data to save.");
}

// One answer of the file job for the recording's file, after what came before it.
struct OutcomeRow {
    const char* name;
    bool file_known;     // a user save to kPath succeeded before
    bool failed_before;  // an automatic save failed and was reported before
    bool automatic;
    std::optional<std::string> error;
    std::string status;  // the status after the answer
    bool dirty;
    bool reported;  // failure_reported after the answer
};

TEST(SaveRecording, AnswersFollowTheTableOfOutcomes) {
    const std::string saved = "Saved to /data/run.csv. New data goes there too as it comes in.";
    const std::string first_failure =
        "Couldn't save to run.csv: disk full. Trying again as data comes in.";
    // Rows that expect “Checking for updates…” are those where the answer has nothing to say: an
    // ordinary automatic success and a failure that was already reported. The other rows replace
    // that text.
    const std::vector<OutcomeRow> rows = {
        {"user save", false, false, false, std::nullopt, saved, false, false},
        {"user save fails", false, false, false, "disk full", "Error saving data: disk full", true,
         false},
        {"automatic save", true, false, true, std::nullopt, "Checking for updates…", false, false},
        {"automatic save fails", true, false, true, "disk full", first_failure, true, true},
        {"automatic save works again", true, true, true, std::nullopt, "Saving to run.csv again.",
         false, false},
        {"automatic save fails again", true, true, true, "disk full", "Checking for updates…", true,
         true},
        {"user save after a failure", true, true, false, std::nullopt, saved, false, false},
    };
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        Session t;
        if (row.file_known) t.save_ok();
        // An automatic save needs a file to go to, so the rows with an earlier failure also set
        // file_known. The save goes out about 10 s after the user's save, well inside the 20 s
        // limit.
        if (row.failed_before) {
            t.readings(1);
            t.s.run_until_true([](const Engine& e) { return e.recording_saves().in_flight() == 1; },
                               20.0);
            t.s.send(events::SaveFinished{kPath, std::string("disk full"), true, 0});
            ASSERT_TRUE(t.e().recording_saves().failure_reported());
        }
        // After a successful save the recording is clean, and a new reading gives the automatic
        // save something to write.
        t.readings(1);
        if (row.automatic) {
            t.s.run_until_true([](const Engine& e) { return e.recording_saves().in_flight() == 1; },
                               40.0);
        } else {
            t.s.command(cmd::Save{kPath});
        }
        // A status the answer must leave alone when it has nothing to say.
        t.s.command(cmd::CheckForUpdates{});
        // The answer must follow the update check directly; otherwise the check would overwrite
        // the very status the row is about.
        const auto effects = t.s.send(events::SaveFinished{kPath, row.error, row.automatic, 0});
        EXPECT_EQ(t.e().status(), row.status);
        EXPECT_EQ(t.e().recording().dirty, row.dirty);
        EXPECT_EQ(t.e().recording_saves().failure_reported(), row.reported);
        EXPECT_EQ(t.e().recording_saves().in_flight(), 0u);
        // The path is known if an earlier save set it or this one succeeded. A first save that
        // fails must not leave its path behind, or automatic saves would start going to a file
        // that was never written.
        EXPECT_EQ(t.e().recording().file_name.has_value(), row.file_known || !row.error);
        // Only a user's successful save counts as the user saving data.
        const auto usage = effects_of<effects::UsageEvent>(effects);
        EXPECT_EQ(usage.size(), !row.automatic && !row.error ? 1u : 0u);
        if (!usage.empty()) {
            const auto* saved_event = std::get_if<DataSavedEvent>(&usage[0].event);
            // get_if gives null when the event is of another type, and the ASSERT stops the test
            // before the pointer is used.
            ASSERT_NE(saved_event, nullptr);
            EXPECT_EQ(saved_event->target, SaveTarget::file);
            EXPECT_EQ(saved_event->scope, SaveScope::all);
        }
    }
}

TEST(SaveRecording, AFailedAutomaticSaveIsReportedOnceAndRetriedUntilItWorks) {
    Session t;
    t.save_ok();

    // Eleven seconds pass the 10 s pause after the user's save, so one automatic save is out and
    // can be failed.
    t.readings(11);
    ASSERT_EQ(t.e().recording_saves().in_flight(), 1u);
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), true, 0});
    EXPECT_EQ(t.e().status(),
              "Couldn't save to run.csv: disk full. Trying again as data comes in.");
    EXPECT_TRUE(t.e().recording().dirty);

    // The next failure is not announced again.
    t.readings(11);
    // Another status is put in place first, so that a repeated failure message would show up as a
    // change.
    t.s.command(cmd::CheckForUpdates{});
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), true, 0});
    EXPECT_EQ(t.e().status(), "Checking for updates…");

    t.readings(11);
    // Because the failure was announced, the recovery is too. It also clears the reported flag, so
    // a later failure counts as news again.
    t.s.send(events::SaveFinished{kPath, std::nullopt, true, 0});
    EXPECT_EQ(t.e().status(), "Saving to run.csv again.");
    EXPECT_FALSE(t.e().recording_saves().failure_reported());
}

// The pause before the next automatic save grows with the time the last one took.
struct BackoffRow {
    double took;
    double next_after;
};

TEST(SaveRecording, TheNextAutomaticSaveWaitsTwentyTimesAsLongAsTheLastTook) {
    // Twenty times 0.1 s is 2 s, which is raised to the 10 s minimum; 2 s gives 40 s; 0.5 s gives
    // exactly 10 s, the point where both rules meet.
    for (const BackoffRow row :
         {BackoffRow{0.1, 10.0}, BackoffRow{2.0, 40.0}, BackoffRow{0.5, 10.0}}) {
        SCOPED_TRACE(row.took);
        Session t;
        t.save_ok();
        t.readings(1);
        // The run stops at the moment the save goes out, so the clock still shows its start. The
        // line after next checks this, since the time taken is measured from there.
        t.s.run_until_true([](const Engine& e) { return e.recording_saves().in_flight() == 1; },
                           20.0);
        const double started = *t.e().recording_saves().started_at();
        EXPECT_EQ(started, t.s.now());
        // The clock is set before the answer is sent. For the 2 s row the answer comes at started
        // + 2, and the next save is due at started + 42.
        t.s.at(started + row.took);
        t.s.send(events::SaveFinished{kPath, std::nullopt, true, 0});
        EXPECT_NEAR(t.e().recording_saves().next_save_at(), started + row.took + row.next_after,
                    1e-6);
    }
}

TEST(SaveRecording, AUserSaveThatFailsKeepsTheRecordingUnsaved) {
    Session t;
    t.s.command(cmd::Save{kPath});
    // The request had already cleared the dirty flag, so the failure has to set it again.
    // Otherwise the readings would pass as saved and closing wouldn't ask about them.
    t.s.send(events::SaveFinished{kPath, std::string("permission denied"), false, 0});
    EXPECT_EQ(t.e().status(), "Error saving data: permission denied");
    EXPECT_TRUE(t.e().recording().dirty);
    EXPECT_FALSE(t.e().recording().file_name);
}

TEST(SaveRecording, AnAnswerForAClearedRecordingTouchesNeitherFlagNorPath) {
    Session t;
    t.s.command(cmd::Save{kPath});
    // The save is still in flight when its recording is cleared, and the next reading belongs to a
    // new one. Taking the late success at its word would mark that reading as saved in a file that
    // doesn't hold it.
    t.s.command(cmd::Clear{});
    t.readings(1);
    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_FALSE(t.e().recording().file_name);
    EXPECT_TRUE(t.e().recording().dirty);
}

TEST(SaveRecording, TheSaveAskedForLastDecidesWhereTheRecordingLives) {
    Session t;
    t.save_ok();
    t.readings(11);  // an automatic save of run.csv goes out
    ASSERT_EQ(t.e().recording_saves().in_flight(), 1u);
    t.s.command(cmd::Save{"/data/other.csv"});
    // The user's save lands first; the older one answers after it.
    t.s.send(events::SaveFinished{"/data/other.csv", std::nullopt, false, 0});
    // This answer comes last but belongs to the older request. Accepting its path would send later
    // readings to run.csv after the user chose other.csv.
    t.s.send(events::SaveFinished{kPath, std::nullopt, true, 0});
    EXPECT_EQ(t.e().recording().file_name, "/data/other.csv");
    EXPECT_FALSE(t.e().recording().dirty);
}

TEST(SaveRecording, AnOlderSaveThatFailsIsMadeGoodByTheLaterOne) {
    Session t;
    t.save_ok();
    t.readings(11);
    ASSERT_EQ(t.e().recording_saves().in_flight(), 1u);
    t.s.command(cmd::Save{kPath});
    // The older save fails while the newer one is in flight. The newer one holds the same readings
    // and more, so its success leaves nothing unsaved.
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), true, 0});
    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_FALSE(t.e().recording().dirty);
    // The other way round the recording is still unsaved.
    t.readings(11);
    ASSERT_EQ(t.e().recording_saves().in_flight(), 1u);
    t.s.command(cmd::Save{kPath});
    // Now the older save succeeds and the latest fails. The success doesn't cover what the later
    // save was to write, so the recording must end up unsaved.
    t.s.send(events::SaveFinished{kPath, std::nullopt, true, 0});
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    EXPECT_TRUE(t.e().recording().dirty);
}

TEST(SaveRecording, OneOffFilesOnlyReportTheirOutcome) {
    Session t;
    // Kinds 1 and 2 stand for files beside the recording's own. Their answers set the status and
    // leave the path and the dirty flag alone, and their success text doesn't promise that new
    // data will follow.
    t.s.send(events::SaveFinished{"/data/a1.csv", std::string("read-only disk"), false, 1});
    EXPECT_EQ(t.e().status(), "Error saving data: read-only disk");
    EXPECT_TRUE(t.e().recording().dirty);
    EXPECT_FALSE(t.e().recording().file_name);
    t.s.send(events::SaveFinished{"/data/a1.csv", std::nullopt, false, 2});
    EXPECT_EQ(t.e().status(), "Saved to /data/a1.csv");
}

TEST(EndSession, WithoutReadingsGoesHomeAtOnce) {
    Scenario s;
    s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
    s.command(cmd::StartRecording{});
    // A recording was started but is empty, so there is nothing to ask about or save, and the
    // engine goes home within the command.
    s.command(cmd::EndSession{});
    EXPECT_TRUE(s.engine().home());
    EXPECT_EQ(s.engine().status(), "Session ended. Nothing was recorded.");
}

TEST(EndSession, WithUnsavedReadingsAsksOnce) {
    Session t;
    t.s.command(cmd::EndSession{});
    // The second request finds its question already on show. It must neither replace it nor queue
    // another, which the empty waiting list proves.
    t.s.command(cmd::EndSession{});
    EXPECT_EQ(t.prompt(), PromptKind::end_unsaved);
    EXPECT_TRUE(t.e().prompts().waiting().empty());
}

TEST(EndSession, AFailedSaveKeepsTheSessionRunning) {
    Session t;
    t.save_ok();
    t.readings(1);
    // The recording has a file, so the ending saves to it without a question. The failure must end
    // the finishing step but not the session, or the reading made since the last good save would
    // be lost.
    t.s.command(cmd::EndSession{});
    const auto after = t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    EXPECT_TRUE(effects_of<effects::OpenSavedRecording>(after).empty());
    EXPECT_FALSE(t.e().finishing_text());
    EXPECT_FALSE(t.e().home());
    EXPECT_EQ(t.e().status(),
              "The recording couldn’t be saved to its file, so the session hasn’t ended. Save it "
              "somewhere else, then End Session.");
}

TEST(EndSession, AFailedSaveWithACloseWaitingStillLetsTheSessionGoOn) {
    Session t;
    t.save_ok();
    t.readings(1);
    t.s.command(cmd::EndSession{});
    // The close arrives while the ending's save is in flight, so it waits for the answer. When
    // that fails, the app asks instead of quitting.
    t.s.command(cmd::RequestClose{});
    EXPECT_EQ(t.e().status(), "Finishing the save before closing…");
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    ASSERT_EQ(t.prompt(), PromptKind::unsaved_close);
    // Cancelling has to undo the close and the ending together: the ending had paused the
    // readings, and a pause left behind would silently lose new ones.
    t.s.command(cmd::AnswerPrompt{answer::Cancel{}});

    EXPECT_FALSE(t.exited());
    EXPECT_FALSE(t.e().finishing_text());
    EXPECT_FALSE(t.e().paused());
    EXPECT_TRUE(t.s.view().toolbar.can_end);
    // Readings are kept again, and a later save ends the session as asked.
    const std::size_t before = t.e().recording().series.at(0).size();
    t.readings(1);
    EXPECT_GT(t.e().recording().series.at(0).size(), before);
    t.s.command(cmd::EndSession{});
    const auto ended = t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_EQ(effects_of<effects::OpenSavedRecording>(ended).size(), 1u);
}

TEST(EndSession, AFailedSaveKeepsAPauseTheUserChose) {
    Session t;
    t.save_ok();
    // The user pauses before the ending pauses by itself. After the failure the earlier state
    // returns, which is paused here and running in the test before.
    t.s.command(cmd::TogglePause{});
    t.s.command(cmd::EndSession{});
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    EXPECT_FALSE(t.e().finishing_text());
    EXPECT_TRUE(t.e().paused());
}

TEST(EndSession, TwoSavesInFlightFinishOnlyWhenTheMatchingOneSucceeded) {
    Session t;
    t.save_ok();
    t.readings(11);  // an automatic save goes out
    ASSERT_EQ(t.e().recording_saves().in_flight(), 1u);
    t.s.command(cmd::EndSession{});  // and the user's save of the same file
    ASSERT_EQ(t.e().recording_saves().in_flight(), 2u);

    // The user's save answers first; the session waits for the other one.
    auto a = t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_TRUE(effects_of<effects::OpenSavedRecording>(a).empty());
    // The older save's failure ends the wait without spoiling the result, because the newer save
    // of the same file has succeeded.
    auto b = t.s.send(events::SaveFinished{kPath, std::string("late failure"), true, 0});
    EXPECT_EQ(effects_of<effects::OpenSavedRecording>(b).size(), 1u);
}

TEST(EndSession, TheAnswerOfTheSavedRecordingIsNotTakenForAReviewOrTheOtherWayRound) {
    Session t;
    t.save_ok();
    t.readings(1);
    t.s.command(cmd::EndSession{});
    const auto saved = effects_of<effects::OpenSavedRecording>(
        t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0}));
    ASSERT_EQ(saved.size(), 1u);
    // The user opens another file while the saved one is still being opened.
    t.s.command(cmd::OpenRecording{"/data/older.csv"});
    // Both openings are pending at once, so the request numbers are all that keeps their answers
    // apart.
    const auto other = t.s.last<effects::OpenRecording>();
    EXPECT_NE(other.request, saved[0].request);

    // This answer completes the ending and leaves the user's own opening pending.
    t.s.send(events::RecordingOpened{review_of(saved[0].csv, saved[0].key), saved[0].request});
    EXPECT_FALSE(t.e().finishing_text());
    EXPECT_EQ(t.e().status(),
              "Session ended: “run” is saved to /data/run.csv. It’s open here for review.");
    ASSERT_TRUE(t.e().opening());

    // A late answer with the finished step's number is nobody's any more.
    t.s.send(events::RecordingOpened{error("gone"), saved[0].request});
    ASSERT_TRUE(t.e().opening());
    // The content is the same CSV as before; the key is what shows that the second file's review
    // is now open.
    t.s.send(events::RecordingOpened{review_of(saved[0].csv, ReviewKey::file("/data/older.csv")),
                                     other.request});
    EXPECT_FALSE(t.e().opening());
    EXPECT_EQ(t.e().review()->key, ReviewKey::file("/data/older.csv"));
}

// ---- prompt answers ----

// What follows an answer: the prompt, the status, and whether the app quits or a save
// goes out. `setup` brings the session to the prompt.
struct AnswerRow {
    const char* name;
    // A plain function pointer lets each row name one of the helpers below. The helper must leave
    // a prompt on show, which the loop asserts before it answers.
    void (*setup)(Session&);
    PromptAnswer answer;
    std::string status;  // "" = not checked
    // The three flags describe the moment right after the answer, before any file job is answered.
    // A save followed by a quit therefore has saves true and exits false here.
    bool saves;
    bool exits;
    bool home;
};

void ask_end_unsaved(Session& t) {
    t.s.command(cmd::EndSession{});
}
void ask_close_unsaved(Session& t) {
    t.s.command(cmd::RequestClose{});
}
void ask_close_session(Session& t) {
    // A known file with a newer reading makes the close ask how to end the session. Without the
    // file it would ask about an unsaved recording, as in the helper above.
    t.save_ok();
    t.readings(1);
    t.s.command(cmd::RequestClose{});
}
void ask_disconnect(Session& t) {
    t.s.command(cmd::Disconnect{});
}

TEST(AnswerPrompt, FollowsTheTableOfPromptsAndAnswers) {
    // Discard depends on the prompt. For end_unsaved and unsaved_close the readings are given up,
    // while for close_session it still saves to the known file and turns down just the ending.
    // Quitting has to wait for that save's answer.
    const std::vector<AnswerRow> rows = {
        {"end_unsaved discard", ask_end_unsaved, answer::Discard{},
         "Session ended without saving. Back to the start page.", false, false, true},
        {"end_unsaved save", ask_end_unsaved, answer::Save{kPath}, "", true, false, false},
        {"end_unsaved cancel", ask_end_unsaved, answer::Cancel{}, "", false, false, false},
        {"unsaved_close discard", ask_close_unsaved, answer::Discard{}, "", false, true, false},
        {"unsaved_close save", ask_close_unsaved, answer::Save{kPath}, "", true, false, false},
        {"unsaved_close cancel", ask_close_unsaved, answer::Cancel{}, "", false, false, false},
        {"close_session discard", ask_close_session, answer::Discard{}, "Saving to run.csv", true,
         false, false},
        {"close_session accept", ask_close_session, answer::Accept{},
         "Ending the session: saving to run.csv…", true, false, false},
        {"disconnect discard", ask_disconnect, answer::Discard{}, "Disconnected.", false, false,
         false},
        {"disconnect cancel", ask_disconnect, answer::Cancel{}, "", false, false, false},
    };
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        Session t;
        row.setup(t);
        ASSERT_TRUE(t.prompt());
        // The mark is set after the setup, because ask_close_session sends a save of its own that
        // would otherwise be counted as the answer's.
        const std::size_t m = t.s.mark();
        t.s.command(cmd::AnswerPrompt{row.answer});
        const auto effects = t.s.since(m);
        EXPECT_FALSE(t.prompt());
        if (!row.status.empty()) {
            EXPECT_EQ(t.e().status(), row.status);
        }
        EXPECT_EQ(!t.saves(effects).empty(), row.saves);
        EXPECT_EQ(!effects_of<effects::FinishAndExit>(effects).empty(), row.exits);
        EXPECT_EQ(t.e().home(), row.home);
    }
}

TEST(AnswerPrompt, SavingOnlineWhileSignedOutKeepsTheQuestionOpen) {
    Session t;
    t.s.command(cmd::EndSession{});
    // Signed out, this answer can't be carried out. The prompt must stay, so the user can sign in
    // or choose another way without the readings being lost.
    t.s.command(cmd::AnswerPrompt{answer::SaveOnline{"Run 1"}});
    EXPECT_EQ(t.e().status(), "Sign in to save to your KORVI account.");
    EXPECT_EQ(t.prompt(), PromptKind::end_unsaved);
    EXPECT_FALSE(t.e().home());
}

// A second reader configures while the recording holds the first one's readings.
struct ReaderSwitch : Session {
    LinkId second = 0;
    ReaderSwitch() {
        // The base has already connected the first reader and recorded from it. Its link closes,
        // the scan finds the same port and a new link opens, so the device id in the info line is
        // the one sign of another reader. It is held as pending until the prompt is answered.
        s.send(events::LinkClosed{"gone", link});
        s.run_for(0.1);
        s.finish_scan({usb_candidate("/dev/ttyACM0")});
        second = s.last_link();
        s.send(events::LinkOpened{second});
        s.feed(second, testing::info_line(
                           info_record({.device_id = "KT-0002", .sensor_name = "Other One"})));
        EXPECT_EQ(prompt(), PromptKind::reader_switch);
    }
};

struct SwitchRow {
    const char* name;
    PromptAnswer answer;
    std::string status;
    bool new_reader;  // the second reader is taken and the recording starts over
};

TEST(AnswerPrompt, AReaderSwitchFollowsTheTableOfAnswers) {
    const std::vector<SwitchRow> rows = {
        {"discard", answer::Discard{}, "Started a new recording for the new reader.", true},
        {"cancel", answer::Cancel{},
         "Kept the current recording — new reader not connected. Reconnecting to Bench Reader…",
         false},
    };
    for (const SwitchRow& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderSwitch t;
        // Both values are taken before the answer: the mark limits the links counted as closed,
        // and the clear count must rise by exactly one if the new reader is taken and stay as it
        // is if not.
        const std::size_t m = t.s.mark();
        const std::uint64_t clears = t.s.view().recording.clear_count;
        t.s.command(cmd::AnswerPrompt{row.answer});
        EXPECT_FALSE(t.prompt());
        EXPECT_EQ(t.s.view().recording.clear_count, clears + (row.new_reader ? 1 : 0));
        EXPECT_EQ(t.e().status(), row.status);
        EXPECT_EQ(t.e().connected_reader().info()->device_id,
                  row.new_reader ? "KT-0002" : "KT-0001");
        EXPECT_EQ(t.e().recording().has_samples(), !row.new_reader);
        EXPECT_FALSE(t.e().connected_reader().has_pending());
        const auto closed = effects_of<effects::CloseLink>(t.s.since(m));
        if (row.new_reader) {
            // Taking the new reader keeps its link. Declining closes that second link, as the
            // first one is already gone, and starts reconnecting to the first reader.
            EXPECT_TRUE(closed.empty());
        } else {
            ASSERT_EQ(closed.size(), 1u);
            EXPECT_EQ(closed[0].link, t.second);
            EXPECT_TRUE(t.e().connection().state().reconnecting);
        }
    }
}

TEST(AnswerPrompt, DecliningAReaderPickedOnAnotherPortGoesBackToTheFirstPort) {
    Session t;
    t.s.command(cmd::ScanAgain{});
    t.s.finish_scan({usb_candidate("/dev/ttyACM0"), usb_candidate("/dev/ttyACM1")});
    // Unlike in ReaderSwitch, the first link was not reported closed and the other reader sits on
    // a different port.
    t.s.command(cmd::PickDiscovered{1});
    const LinkId second = t.s.last_link();
    ASSERT_NE(second, t.link);
    t.s.send(events::LinkOpened{second});
    t.s.feed(second,
             testing::info_line(info_record({.device_id = "KT-0002", .sensor_name = "Other One"})));
    ASSERT_EQ(t.prompt(), PromptKind::reader_switch);

    // Picking the other port must not leave it as the known target. If it did, reconnecting would
    // lead straight back to the reader just declined.
    t.s.command(cmd::AnswerPrompt{answer::Cancel{}});
    ASSERT_TRUE(t.e().connection().state().known_reader);
    EXPECT_EQ(t.e().connection().state().known_reader->target,
              LinkTarget{UsbTarget{"/dev/ttyACM0"}});
    EXPECT_EQ(t.e().connection().state().known_reader->device_id, "KT-0001");
    EXPECT_TRUE(t.e().connection().state().reconnecting);
}

TEST(AnswerPrompt, SavingBeforeAReaderSwitchStartsOverOnlyOnceSaved) {
    ReaderSwitch t;
    t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    // Until the save is answered the first reader stays the connected one and its readings stay in
    // memory. Switching earlier would clear them before they are known to be on disk.
    EXPECT_EQ(t.e().connected_reader().info()->device_id, "KT-0001");
    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_EQ(t.e().connected_reader().info()->device_id, "KT-0002");
    EXPECT_FALSE(t.e().recording().has_samples());
    EXPECT_EQ(t.e().status(), "Started a new recording for the new reader.");
}

TEST(AnswerPrompt, AFailedSaveBeforeAReaderSwitchAsksAgain) {
    ReaderSwitch t;
    t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    // Answering Save closed the prompt, so the failure has to bring it back. The second reader
    // must still be pending, or Discard below would have no reader to switch to.
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    EXPECT_EQ(t.e().status(), "Error saving data: disk full");
    ASSERT_EQ(t.prompt(), PromptKind::reader_switch);
    EXPECT_EQ(*t.e().prompts().current(), Prompt{prompts::ReaderSwitch{"Bench Reader"}});
    EXPECT_TRUE(t.e().connected_reader().has_pending());

    t.s.command(cmd::AnswerPrompt{answer::Discard{}});
    EXPECT_EQ(t.e().connected_reader().info()->device_id, "KT-0002");
    EXPECT_FALSE(t.e().connected_reader().has_pending());
}

TEST(AnswerPrompt, SavingFromTheClosePromptQuitsOnceSavedAndAsksAgainOnFailure) {
    Session t;
    t.s.command(cmd::RequestClose{});
    t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    // The failure cancels the quit that was to follow the save and asks again, since the readings
    // exist nowhere but in the app.
    t.s.send(events::SaveFinished{kPath, std::string("disk full"), false, 0});
    EXPECT_FALSE(t.exited());
    ASSERT_EQ(t.prompt(), PromptKind::unsaved_close);
    EXPECT_EQ(*t.e().prompts().current(), Prompt{prompts::UnsavedClose{std::nullopt}});

    t.s.command(cmd::AnswerPrompt{answer::Save{"/data/elsewhere.csv"}});
    // The second try goes to another path, and its success carries out the quit that was asked for
    // at the start.
    t.s.send(events::SaveFinished{"/data/elsewhere.csv", std::nullopt, false, 0});
    EXPECT_TRUE(t.exited());
}

TEST(AnswerPrompt, QuittingOnceSavedClosesThePromptThatMovedUpMeanwhile) {
    Session t;
    t.s.command(cmd::RequestClose{});
    ASSERT_EQ(t.prompt(), PromptKind::unsaved_close);
    // The update result arrives while the close question is on show, so its prompt queues behind
    // it and moves up once that question is answered.
    t.s.send(events::UpdateCheckResult{std::string("99.0.0"), false});
    ASSERT_EQ(t.e().prompts().waiting().size(), 1u);

    t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    ASSERT_EQ(t.prompt(), PromptKind::app_update);
    // The quit doesn't wait for the update prompt: it goes out with the answer and empties both
    // the shown prompt and the queue.
    const auto effects = t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_EQ(effects_of<effects::FinishAndExit>(effects).size(), 1u);
    EXPECT_FALSE(t.prompt());
    EXPECT_TRUE(t.e().prompts().waiting().empty());
}

TEST(AnswerPrompt, SavingWhenNothingCanBeSavedLeavesNoFollowUpBehind) {
    Session t;
    t.s.command(cmd::EndSession{});
    ASSERT_EQ(t.prompt(), PromptKind::end_unsaved);
    // The readings go away while the question is still open, so the Save answer finds nothing to
    // write and no SaveFinished will follow.
    t.s.command(cmd::Clear{});
    const auto effects = t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    EXPECT_TRUE(t.saves(effects).empty());
    EXPECT_EQ(t.e().status(), "No data to save.");
    // A follow-up left here would wait for the next answer to any save of the recording and end
    // the session then.
    EXPECT_FALSE(t.e().save_flow().after_save());

    // A later, ordinary save does not end the session behind the user's back.
    t.readings(2);
    t.save_ok();
    EXPECT_FALSE(t.e().home());
    EXPECT_FALSE(t.e().finishing_text());
    EXPECT_EQ(t.e().status(), "Saved to /data/run.csv. New data goes there too as it comes in.");
}

TEST(AnswerPrompt, AnsweringSaveToEndUnsavedEndsTheSessionOnceSaved) {
    Session t;
    t.s.command(cmd::EndSession{});
    t.s.command(cmd::AnswerPrompt{answer::Save{kPath}});
    // Two answers are needed. The first is for the prompt's save, which gives the recording its
    // file; the session's ending then saves to that file itself, and its answer starts the
    // opening.
    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    // The file now exists: the session ends through it.
    EXPECT_EQ(t.e().finishing_text(), "Saving to run.csv…");
    const auto opened = effects_of<effects::OpenSavedRecording>(
        t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0}));
    EXPECT_EQ(opened.size(), 1u);
}

// ---- closing ----

TEST(RequestClose, WithNothingRecordedQuitsAtOnce) {
    Scenario s;
    s.connect(usb_candidate("/dev/ttyACM0"), info_record({}));
    // No recording was started, so there is neither a question nor a save to wait for, and the
    // exit is among the effects of the command itself.
    const auto effects = s.command(cmd::RequestClose{});
    EXPECT_EQ(effects_of<effects::FinishAndExit>(effects).size(), 1u);
    // Once closing, nothing starts the close again.
    EXPECT_TRUE(effects_of<effects::FinishAndExit>(s.command(cmd::RequestClose{})).empty());
}

TEST(RequestClose, WaitsForASaveInFlightThenQuits) {
    Session t;
    t.s.command(cmd::Save{kPath});
    // A save is already on its way, so the close waits for it instead of asking. After it succeeds
    // the recording is clean and the exit follows without a prompt.
    t.s.command(cmd::RequestClose{});
    EXPECT_EQ(t.e().status(), "Finishing the save before closing…");
    EXPECT_FALSE(t.exited());
    // The file is up to date after the save: nothing is left to lose.
    t.s.send(events::SaveFinished{kPath, std::nullopt, false, 0});
    EXPECT_TRUE(t.exited());
}

TEST(RequestClose, ALiveSessionWithUnsavedReadingsInItsFileAsksHowToEnd) {
    Session t;
    t.save_ok();
    t.readings(1);
    t.s.command(cmd::RequestClose{});
    ASSERT_EQ(t.prompt(), PromptKind::close_session);
    // The prompt carries the file's bare name and not its path, because that is what the question
    // shows.
    EXPECT_EQ(*t.e().prompts().current(), (Prompt{prompts::CloseSession{std::nullopt, "run.csv"}}));
    EXPECT_FALSE(t.exited());
}

TEST(RequestClose, AnUnsavedRecordingWithoutFileAsksAndDoesNotAskTwice) {
    Session t;
    t.s.command(cmd::RequestClose{});
    // The repeated request meets the question already on show, and the waiting list proves that no
    // copy was queued behind it.
    t.s.command(cmd::RequestClose{});
    EXPECT_EQ(t.prompt(), PromptKind::unsaved_close);
    EXPECT_TRUE(t.e().prompts().waiting().empty());
}

}  // namespace
}  // namespace korvi
