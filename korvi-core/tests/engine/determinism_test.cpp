// The engine's promise: the same events at the same times give the same effects and views.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/scenario.hpp"

namespace korvi {
namespace {

using namespace korvi::testing;

// Effects of the same kind compare by value where the type can; the few without a comparison
// (a save carries a whole export) compare by what they carry.
bool same_effect(const Effect& a, const Effect& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (requires { x == y; }) {
                return x == y;
            } else if constexpr (std::is_same_v<T, effects::SaveFile>) {
                return x.path == y.path && x.csv == y.csv && x.flag == y.flag && x.kind == y.kind;
            } else {
                return true;
            }
        },
        a);
}

struct SessionRun {
    std::vector<Effect> effects;
    std::vector<View> views;
};

// A whole session: connect, record from two channels, save, a failed automatic save, a
// sleep, an annotation, a reader error, a disconnect and reconnect, the end of the session.
SessionRun session() {
    SessionRun run;
    Scenario s;
    const LinkId link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({.channels = 4}));
    s.command(cmd::StartRecording{});
    for (int i = 0; i < 15; ++i) {
        s.feed(link, data_line(i, 0, 20.0 + 0.1 * i) + data_line(i, 1, 30.0 - 0.1 * i) +
                         data_line(i, 0, 22.0, "BLOCKREF0"));
        s.run_for(1.0);
    }
    run.views.push_back(s.view());
    s.command(cmd::Save{"/data/run.csv"});
    s.send(events::SaveFinished{"/data/run.csv", std::nullopt, false, 0});
    s.feed(link, "! sensor 2 failed\n");
    s.run_for(11.0);
    s.send(events::SaveFinished{"/data/run.csv", std::string("disk full"), true, 0});
    s.tick_at(*s.last_tick() + 45.0);
    s.command(cmd::AddAnnotation{std::nullopt, std::nullopt, "lid opened"});
    run.views.push_back(s.view());
    s.send(events::LinkClosed{"Device disconnected", link});
    s.run_for(5.0);
    run.views.push_back(s.view());
    s.command(cmd::EndSession{});
    // Every save still out answers, the automatic ones first.
    while (s.engine().recording_saves().in_flight() > 1)
        s.send(events::SaveFinished{"/data/run.csv", std::nullopt, true, 0});
    s.send(events::SaveFinished{"/data/run.csv", std::nullopt, false, 0});
    run.views.push_back(s.view());
    run.effects = s.history();
    return run;
}

TEST(Determinism, TheSameEventsAtTheSameTimesGiveTheSameEffectsAndViews) {
    const SessionRun first = session(), second = session();
    ASSERT_EQ(kinds_of(first.effects), kinds_of(second.effects));
    for (std::size_t i = 0; i < first.effects.size(); ++i)
        EXPECT_TRUE(same_effect(first.effects[i], second.effects[i])) << "effect " << i;
    ASSERT_EQ(first.views.size(), second.views.size());
    for (std::size_t i = 0; i < first.views.size(); ++i)
        EXPECT_TRUE(first.views[i] == second.views[i]) << "view " << i;
    // The session got as far as its end.
    EXPECT_GE(count_of<effects::SaveFile>(first.effects), 3u);
    EXPECT_EQ(count_of<effects::OpenSavedRecording>(first.effects), 1u);
}

}  // namespace
}  // namespace korvi
