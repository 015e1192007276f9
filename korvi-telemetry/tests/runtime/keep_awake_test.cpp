#include "korvi/runtime/keep_awake.hpp"

#include <chrono>
#include <functional>
#include <future>

#include <pthread.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/runtime/threads.hpp"
#include "runtime/support/dbus_mock.hpp"

namespace korvi {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Polls until `done` holds, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class KeepAwakeLogind : public ::testing::Test {
  protected:
    test::PrivateBus bus;
    std::unique_ptr<test::DbusMock> logind =
        test::DbusMock::from_template(bus, "logind", "org.freedesktop.login1");
};

const std::string kLock = "sleep|KORVI Vovuduviv|Recording from a KORVI reader|block";

TEST_F(KeepAwakeLogind, TakesOneLockForRepeatedTrueAndReleasesItOnFalse) {
    KeepAwake keep = start_keep_awake(logind_sleep_hold(bus.address()));
    keep.request(true);
    keep.request(true);
    ASSERT_TRUE(eventually([&] { return !logind->inhibitors().empty(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(logind->inhibitors(), ElementsAre(kLock));
    keep.request(false);
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().empty(); }));
    keep.request(false);  // with no lock: nothing
    keep.request(true);
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().size() == 1; }));
}

TEST_F(KeepAwakeLogind, DroppingTheSenderReleasesTheLock) {
    {
        KeepAwake keep = start_keep_awake(logind_sleep_hold(bus.address()));
        keep.request(true);
        ASSERT_TRUE(eventually([&] { return logind->inhibitors().size() == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().empty(); }));
}

TEST(KeepAwake, ARefusedLockIsTriedAgainAtTheNextTrue) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    KeepAwake keep = start_keep_awake([attempts]() -> Result<std::unique_ptr<SleepHold>> {
        ++*attempts;
        return error("no login manager");
    });
    testing::internal::CaptureStderr();
    keep.request(true);
    keep.request(true);
    ASSERT_TRUE(eventually([&] { return attempts->load() == 2; }));
    keep = KeepAwake();
    std::this_thread::sleep_for(50ms);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Couldn't keep the computer awake: no login manager"));
}

TEST(KeepAwake, NoLoginManagerOnTheBusIsAnError) {
    test::PrivateBus empty;
    auto hold = inhibit_sleep({"KORVI Vovuduviv", "why"}, empty.address());
    ASSERT_FALSE(hold);
    EXPECT_FALSE(hold.error().empty());
}

TEST(NamedThreads, RunTheirBodyUnderTheirName) {
    auto name = std::make_shared<std::promise<std::string>>();
    ASSERT_TRUE(spawn_named_thread(kCloudOutboxThread, [name] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name->set_value(buffer);
    }));
    auto future = name->get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "cloud-outbox");
}

}  // namespace
}  // namespace korvi
