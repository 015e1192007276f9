#include "korvi/link/line_queue.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace korvi {
namespace {

using Pop = LineReceiver::Pop;

TEST(LineQueue, LinesKeepTheirOrderAndCloseComesAfterTheLast) {
    auto [tx, rx] = make_line_queue();
    EXPECT_TRUE(tx.push("a"));
    EXPECT_TRUE(tx.push("b"));
    std::string line;
    EXPECT_EQ(rx.try_pop(line), Pop::line);
    EXPECT_EQ(line, "a");
    { LineSender gone = std::move(tx); }  // the runtime drops its sender
    EXPECT_EQ(rx.try_pop(line), Pop::line);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(rx.try_pop(line), Pop::closed);
    EXPECT_EQ(rx.try_pop(line), Pop::closed);
}

TEST(LineQueue, PushAfterTheWorkerHasGoneIsDropped) {
    auto [tx, rx] = make_line_queue();
    { LineReceiver gone = std::move(rx); }
    EXPECT_FALSE(tx.push("late"));
}

TEST(LineQueue, EmptyWhileTheSenderLives) {
    auto [tx, rx] = make_line_queue();
    std::string line;
    EXPECT_EQ(rx.try_pop(line), Pop::empty);
}

TEST(LineQueue, ReadyFiresOnceOnPushOnCloseOrAtOnce) {
    auto [tx, rx] = make_line_queue();
    int calls = 0;
    rx.on_ready([&] { ++calls; });
    EXPECT_EQ(calls, 0);
    tx.push("x");
    tx.push("y");
    EXPECT_EQ(calls, 1);
    rx.on_ready([&] { ++calls; });  // lines are waiting: at once
    EXPECT_EQ(calls, 2);

    std::string line;
    while (rx.try_pop(line) == Pop::line) {
    }
    rx.on_ready([&] { ++calls; });
    { LineSender gone = std::move(tx); }
    EXPECT_EQ(calls, 3);
    rx.on_ready([&] { ++calls; });  // closed: at once
    EXPECT_EQ(calls, 4);
}

TEST(LineQueue, MovedSenderReplacesAndClosesTheOlderQueue) {
    auto [tx1, rx1] = make_line_queue();
    auto [tx2, rx2] = make_line_queue();
    tx1 = std::move(tx2);  // a second OpenLink under the same id
    std::string line;
    EXPECT_EQ(rx1.try_pop(line), Pop::closed);
    EXPECT_TRUE(tx1.push("new"));
    EXPECT_EQ(rx2.try_pop(line), Pop::line);
    EXPECT_EQ(line, "new");
}

TEST(LineQueue, LinesCrossThreadsInOrder) {
    auto [tx, rx] = make_line_queue();
    constexpr int kLines = 20000;
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < kLines; ++i) tx.push(std::to_string(i));
    });
    int next = 0;
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const Pop pop = rx.try_pop(line);
        if (pop == Pop::closed) break;
        if (pop == Pop::line) {
            ASSERT_EQ(line, std::to_string(next));
            ++next;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until);
    }
    producer.join();
    EXPECT_EQ(next, kLines);
}

}  // namespace
}  // namespace korvi
