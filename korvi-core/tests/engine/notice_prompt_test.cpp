/*
 * Checks the two stores behind what the user is shown: a list of notices that drops repeats,
 * limits each kind and folds its entries into banners, and a slot that shows one prompt while
 * later ones wait in order. Notices are pushed, read as banners and dismissed by kind; prompts are
 * opened, then taken or withdrawn, and the next one moves up.
 */
#include <korvi/engine/notice.hpp>
#include <korvi/engine/prompt.hpp>

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(NoticeList, DropsARepeatOfTheSameKindAndKey) {
    NoticeList list;
    EXPECT_TRUE(list.push({"e1", NoticeKind::DeviceError, "sensor 3 failed"}));
    // Kind and key together identify a notice. The different text does not make it a new one, and
    // the first text is kept.
    EXPECT_FALSE(list.push({"e1", NoticeKind::DeviceError, "sensor 3 failed again"}));
    EXPECT_TRUE(list.push({"e1", NoticeKind::CalibrationError, "same key, other kind"}));
    EXPECT_TRUE(list.push({"e2", NoticeKind::DeviceError, "other key"}));
    EXPECT_EQ(list.count(NoticeKind::DeviceError), 2u);
    EXPECT_EQ(list.entries().front().detail, "sensor 3 failed");
}

TEST(NoticeList, EachKindKeepsItsLatestHundredEntries) {
    NoticeList list;
    list.push({"asleep", NoticeKind::ComputerAsleep, "slept"});
    // Each key is new, so nothing is dropped as a repeat and only the limit removes entries. The
    // last hundred remain: errors 49900 to 49999.
    for (int i = 0; i < 50'000; ++i)
        list.push({"e" + std::to_string(i), NoticeKind::DeviceError, "error " + std::to_string(i)});
    EXPECT_EQ(list.count(NoticeKind::DeviceError), NoticeList::kMaxPerKind);
    // The limit counts per kind, so the flood of errors does not push out this older notice.
    EXPECT_EQ(list.count(NoticeKind::ComputerAsleep), 1u);
    const auto banners = list.banners();
    ASSERT_EQ(banners.size(), 2u);
    // The detail shows the newest entry, while the entries run from oldest to newest.
    EXPECT_EQ(banners[0].detail, "error 49999");
    EXPECT_EQ(banners[0].entries.front(), "error 49900");
    EXPECT_EQ(banners[0].summary, "The reader reported 100 errors.");
}

TEST(NoticeList, DismissRemovesOneKindOnly) {
    NoticeList list;
    list.push({"a", NoticeKind::DeviceError, "x"});
    list.push({"b", NoticeKind::ComputerAsleep, "y"});
    EXPECT_TRUE(list.dismiss(NoticeKind::DeviceError));
    // The return value tells whether anything was removed, so a second dismissal reports false.
    EXPECT_FALSE(list.dismiss(NoticeKind::DeviceError));
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries().front().kind, NoticeKind::ComputerAsleep);
}

TEST(NoticeList, BannersFoldEachKindInKindOrder) {
    NoticeList list;
    // The kinds are pushed in mixed order, asleep first, to show that banners follow the order of
    // the kinds and not of arrival.
    list.push(
        {"1", NoticeKind::ComputerAsleep, "09:00–09:40 (40 min), from 5 min into the recording"});
    list.push({"a", NoticeKind::DeviceError, "overheat"});
    list.push(
        {"2", NoticeKind::ComputerAsleep, "10:00–10:31 (31 min), from 65 min into the recording"});
    const auto banners = list.banners();
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0].kind, NoticeKind::DeviceError);
    EXPECT_EQ(banners[0].title, "Device Error");
    EXPECT_EQ(banners[0].summary, "The reader reported an error.");
    EXPECT_EQ(banners[1].title, "Computer Was Asleep");
    EXPECT_EQ(banners[1].entries.size(), 2u);
    EXPECT_EQ(banners[1].summary, notice_summary(NoticeKind::ComputerAsleep, 2));
    // The sentence depends on the count, so one and two entries must not read the same.
    EXPECT_NE(notice_summary(NoticeKind::ComputerAsleep, 1),
              notice_summary(NoticeKind::ComputerAsleep, 2));
}

TEST(NoticeTitle, NamesEveryKind) {
    EXPECT_EQ(notice_title(NoticeKind::CalibrationError), "Calibration Error");
    EXPECT_EQ(notice_title(NoticeKind::OutsideCalibratedRange), "Outside Calibrated Range");
    EXPECT_EQ(notice_title(NoticeKind::DeviceError), "Device Error");
    EXPECT_EQ(notice_title(NoticeKind::ReaderDisconnected), "Reader Disconnected");
    EXPECT_EQ(notice_title(NoticeKind::ComputerAsleep), "Computer Was Asleep");
}

TEST(PromptSlot, QueuesFirstInFirstOut) {
    PromptSlot slot;
    // Taking from an empty slot gives no value and is not an error.
    EXPECT_FALSE(slot.take().has_value());
    slot.open(prompts::Message{"A", "a"});
    slot.open(prompts::EndUnsaved{});
    slot.open(prompts::Message{"B", "b"});
    EXPECT_TRUE(slot.is_open(PromptKind::message));
    // is_open() looks only at the prompt on show, while holds() also finds those waiting behind
    // it.
    EXPECT_TRUE(slot.holds(PromptKind::end_unsaved));
    EXPECT_FALSE(slot.is_open(PromptKind::end_unsaved));

    EXPECT_EQ(slot.take(), (Prompt{prompts::Message{"A", "a"}}));
    // Taking the open prompt moves the next one up at once, with no further call.
    EXPECT_EQ(slot.current(), Prompt{prompts::EndUnsaved{}});
    EXPECT_EQ(slot.take(), Prompt{prompts::EndUnsaved{}});
    EXPECT_EQ(slot.current(), (Prompt{prompts::Message{"B", "b"}}));
    EXPECT_EQ(slot.take(), (Prompt{prompts::Message{"B", "b"}}));
    EXPECT_FALSE(slot.current().has_value());
    EXPECT_FALSE(slot.holds(PromptKind::message));
}

TEST(PromptSlot, WithdrawRemovesOneKindOpenOrWaiting) {
    PromptSlot slot;
    slot.open(prompts::ReaderSwitch{"A"});
    slot.open(prompts::EndUnsaved{});
    slot.open(prompts::ReaderSwitch{"B"});
    // Removes the open prompt and the waiting one of that kind in a single call, so the later
    // switch to B cannot surface afterwards.
    EXPECT_TRUE(slot.withdraw(PromptKind::reader_switch));
    EXPECT_EQ(slot.current(), Prompt{prompts::EndUnsaved{}});  // the next one moves up
    EXPECT_TRUE(slot.waiting().empty());
    EXPECT_FALSE(slot.withdraw(PromptKind::reader_switch));
    EXPECT_EQ(slot.current(), Prompt{prompts::EndUnsaved{}});
}

TEST(PromptKind, FollowsTheVariantOrder) {
    // Default-built prompts are enough, since the kind depends on the type held and not on its
    // contents.
    EXPECT_EQ(kind_of(prompts::ReaderSwitch{}), PromptKind::reader_switch);
    EXPECT_EQ(kind_of(prompts::AppUpdate{}), PromptKind::app_update);
    EXPECT_EQ(kind_of(prompts::Message{}), PromptKind::message);
}

}  // namespace
}  // namespace korvi
