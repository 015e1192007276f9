#include "korvi/runtime/runtime.hpp"

#include <fstream>
#include <future>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/wire/series_wire.hpp"
#include "runtime/support/runtime_run.hpp"

namespace korvi {
namespace {

using namespace std::chrono_literals;
using test::RuntimeRun;
using json = nlohmann::json;

bool connected(const json& view) { return view["link"]["phase"] == "connected"; }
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
    EXPECT_TRUE(sender.send(make(Reply<T>([promise](Result<T> r) { promise->set_value(std::move(r)); }))));
    if (future.wait_for(10s) != std::future_status::ready) return error("no reply");
    return future.get();
}

TEST(RuntimeHeadless, Explore) {
    RuntimeRun run(std::map<std::string, std::string>{{"KORVI_SIM", "4"}});
    run.start();
    ASSERT_TRUE(run.app.wait_for_state(connected));
    ASSERT_TRUE(send_command(run.sender, cmd::StartRecording{}));
    auto view = run.app.wait_for_state(streaming, 4s);
    auto all = run.app.emitted();
    std::cout << all.size() << "\n" << all.back().payload.substr(0, 4000) << "\n";
    ASSERT_TRUE(view) << "no streaming view";
}

}  // namespace
}  // namespace korvi
