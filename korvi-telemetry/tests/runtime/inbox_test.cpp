#include "korvi/runtime/inbox.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace korvi {
namespace {

using namespace std::chrono_literals;

TEST(Inbox, MessagesOfOneSenderArriveInOrder) {
    auto [sender, receiver] = make_inbox();
    for (int i = 0; i < 3; ++i) send_event(sender, EngineEvent{events::LinkOpened{LinkId(i)}});
    for (int i = 0; i < 3; ++i) {
        auto msg = receiver.try_pop();
        ASSERT_TRUE(msg);
        auto& event = std::get<msgs::Event>(*msg);
        EXPECT_EQ(std::get<events::LinkOpened>(event.event).link, LinkId(i));
        EXPECT_GT(event.at, 1.6e9);
    }
    EXPECT_FALSE(receiver.try_pop());
}

TEST(Inbox, WaitsUntilADeadlineOrAMessage) {
    auto [sender, receiver] = make_inbox();
    EXPECT_FALSE(receiver.pop_until(std::chrono::steady_clock::now() + 20ms));
    std::thread poster([s = sender] {
        std::this_thread::sleep_for(10ms);
        s.send(msgs::MenuRefresh{});
    });
    auto msg = receiver.pop_until(std::chrono::steady_clock::now() + 10s);
    poster.join();
    ASSERT_TRUE(msg);
    EXPECT_TRUE(std::holds_alternative<msgs::MenuRefresh>(*msg));
}

TEST(Inbox, ClosingFailsSendsAndAnswersQueuedRepliesWithChannelClosed) {
    auto [sender, receiver] = make_inbox();
    std::optional<Result<View>> answer;
    ASSERT_TRUE(
        sender.send(msgs::Snapshot{Reply<View>([&](Result<View> r) { answer = std::move(r); })}));
    receiver.close();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "channel closed");
    EXPECT_TRUE(sender.closed());
    EXPECT_FALSE(send_command(sender, Command{}));
    EXPECT_FALSE(InboxSender{}.send(msgs::MenuRefresh{}));
}

TEST(Reply, AnswersOnceAndAnUnansweredReplySaysChannelClosed) {
    int calls = 0;
    std::optional<Result<int>> got;
    {
        Reply<int> reply([&](Result<int> r) {
            ++calls;
            got = std::move(r);
        });
        reply.send(7);
        reply.send(8);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got->value(), 7);
    {
        Reply<int> reply([&](Result<int> r) {
            ++calls;
            got = std::move(r);
        });
        Reply<int> moved = std::move(reply);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(got->error(), "channel closed");
}

}  // namespace
}  // namespace korvi
