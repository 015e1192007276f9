#include "korvi/runtime/runtime.hpp"

#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/wire/series_wire.hpp"
#include "runtime/support/dbus_mock.hpp"
#include "runtime/support/runtime_run.hpp"

namespace korvi {
namespace {

using namespace std::chrono_literals;
using test::RuntimeRun;
using json = nlohmann::json;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool connected(const json& view) {
    return view["link"]["phase"] == "connected";
}
bool streaming(const json& view) {
    if (!connected(view) || !view["channels"].is_array() || view["channels"].empty()) return false;
    for (const auto& c : view["channels"])
        if (c["points"].is_number() && c["points"].get<int>() > 0) return true;
    return false;
}

template <class T>
Result<T> ask(const InboxSender& sender, std::function<Msg(Reply<T>)> make) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    EXPECT_TRUE(
        sender.send(make(Reply<T>([promise](Result<T> r) { promise->set_value(std::move(r)); }))));
    if (future.wait_for(10s) != std::future_status::ready) return error("no reply");
    return future.get();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Start, find the simulated reader, connect, stream, answer the page's requests, save on the
// blocking pool and quit through the finish task.
TEST(RuntimeHeadless, RecordsSavesAndQuitsWithCodeZero) {
    RuntimeRun run(std::map<std::string, std::string>{{"KORVI_SIM", "4"}});
    run.start();

    auto view = run.app.wait_for_state(connected);
    ASSERT_TRUE(view) << "the simulated reader never connected";
    EXPECT_EQ((*view)["link"]["transport"], "sim");
    EXPECT_EQ((*view)["reader"]["device_id"], "SIM04-0001");
    EXPECT_TRUE(eventually([&] { return run.holds.held() == 1; }))
        << "kept awake while the reader is there";

    auto snapshot =
        ask<View>(run.sender, [](Reply<View> r) { return Msg(msgs::Snapshot{std::move(r)}); });
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->reader);
    EXPECT_EQ(snapshot->reader->device_id, "SIM04-0001");

    auto projects = ask<std::optional<std::vector<ProjectSummary>>>(
        run.sender, [](auto r) { return Msg(msgs::Projects{std::move(r)}); });
    ASSERT_TRUE(projects);
    EXPECT_EQ(*projects, std::nullopt) << "no listing was made yet";

    ASSERT_TRUE(send_command(run.sender, cmd::StartRecording{}));
    ASSERT_TRUE(run.app.wait_for_state(streaming));

    // Views go out when they changed, at most one per tick, and at least once a second.
    const auto before = run.app.emitted().size();
    std::this_thread::sleep_for(2s);
    const auto all = run.app.emitted();
    ASSERT_GE(all.size() - before, 2u);
    EXPECT_LE(all.size() - before, 22u);
    for (std::size_t i = before + 1; i < all.size(); ++i)
        EXPECT_LE(all[i].at - all[i - 1].at, 1500ms) << "publication " << i;

    SeriesQuery query;
    query.channels = {0, 1, 2, 3, 77};
    query.points = 64;
    auto series = ask<SeriesReply>(run.sender, [&](Reply<SeriesReply> r) {
        return Msg(msgs::Series{query, std::move(r)});
    });
    ASSERT_TRUE(series);
    ASSERT_GE(series->size(), 2u);
    EXPECT_EQ((*series)[0], 0.0) << "the first record is channel 0's";
    EXPECT_GT((*series)[1], 0.0) << "with its points";

    // Paused first, so no reading arrives after the save and the close needs no question.
    ASSERT_TRUE(send_command(run.sender, cmd::TogglePause{}));
    ASSERT_TRUE(
        run.app.wait_for_state([](const json& v) { return v["recording"]["paused"] == true; }));
    const auto target = run.dir.path() / "out" / "run.csv";
    std::filesystem::create_directories(target.parent_path());
    ASSERT_TRUE(send_command(run.sender, cmd::Save{target.string()}));
    ASSERT_TRUE(run.app.wait_for_state(
        [&](const json& v) { return v["recording"]["save_path"] == target.string(); }));
    const std::string csv = read_file(target);
    EXPECT_THAT(csv, ::testing::HasSubstr("_Temp (C)"));
    EXPECT_THAT(csv, ::testing::HasSubstr("Simulated KORVI-4"));

    ASSERT_TRUE(send_command(run.sender, cmd::RequestClose{}));
    EXPECT_EQ(run.app.wait_for_exit(), 0);
    EXPECT_EQ(run.app.fatal_message(), std::nullopt);
}

// A change of the time zone reaches the engine at the next offset check; the recording's
// default file name, written in local time, shows it.
TEST(RuntimeUtcOffset, AChangedOffsetReachesTheEngineAtTheNextCheck) {
    auto offset = std::make_shared<std::atomic<std::int32_t>>(0);
    RuntimeRun run(std::map<std::string, std::string>{{"KORVI_SIM", "4"}});
    run.options().utc_offset = [offset] { return offset->load(); };
    run.options().timings.utc_check_every = 0.2;
    run.start();
    ASSERT_TRUE(run.app.wait_for_state(connected));
    offset->store(2 * 3600);
    std::this_thread::sleep_for(600ms);  // past the next check
    ASSERT_TRUE(send_command(run.sender, cmd::StartRecording{}));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    auto view = run.app.wait_for_state([](const json& v) {
        return v["recording"]["default_file"].get<std::string>().starts_with("AllChannels-2");
    });
    ASSERT_TRUE(view);
    // "AllChannels-YYYY-MM-DDTHH-MM-SS.csv" in local time: two hours on from UTC.
    const std::string name = (*view)["recording"]["default_file"];
    EXPECT_EQ(std::stoi(name.substr(23, 2)), (utc.tm_hour + 2) % 24) << name;
}

// The login manager's sleep lock is held while a reader is with us, and let go after it left.
TEST(RuntimeKeepAwake, HoldsTheSleepLockWhileAReaderIsPresent) {
    test::PrivateBus bus;
    auto logind = test::DbusMock::from_template(bus, "logind", "org.freedesktop.login1");
    RuntimeRun run(std::map<std::string, std::string>{{"KORVI_SIM", "4"}});
    run.options().sleep_hold = nullptr;
    run.options().logind_bus_address = bus.address();
    run.start();
    ASSERT_TRUE(run.app.wait_for_state(connected));
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().size() == 1; }));
    ASSERT_TRUE(send_command(run.sender, cmd::Disconnect{}));
    ASSERT_TRUE(run.app.wait_for_state([](const json& v) { return !connected(v); }));
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().empty(); }));
}

}  // namespace
}  // namespace korvi
