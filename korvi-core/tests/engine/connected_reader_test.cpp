// The connected reader on its own: each link's line buffer, which info record becomes the
// connected reader and which is kept aside, and when a connection is reported for usage.
// The reader switch through the engine is in engine_connection_test.cpp and saving_test.cpp.
#include <korvi/engine/connected_reader.hpp>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"
#include "engine/support/scenario.hpp"

namespace korvi {
namespace {

using testing::RecordingContext;

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

InfoLine info_of(std::string device_id, std::string reader_type = "mlx_ir") {
    return InfoLine{testing::info_record(
        {.device_id = std::move(device_id), .reader_type = std::move(reader_type)})};
}

InfoArrival arrival_on(LinkId link) {
    InfoArrival a;
    a.link = link;
    a.device.transport = Transport::usb;
    a.device.usb_port = "/dev/ttyACM0";
    return a;
}

std::size_t reports(const RecordingContext& ctx) {
    return ctx.all<effects::UsageEvent>().size();
}

TEST(ConnectedReaderLines, AHalfLineStaysWithItsLink) {
    ConnectedReader reader;
    reader.link_up(1);
    EXPECT_TRUE(reader.feed(1, bytes("# IR mo")).empty());
    const std::vector<ReaderLine> whole = reader.feed(1, bytes("de medical\n"));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0], ReaderLine{StatusLine{"# IR mode medical"}});

    // What a link left half-read never joins the next link's first line.
    EXPECT_TRUE(reader.feed(1, bytes("12,0,21.")).empty());
    reader.link_up(2);
    std::vector<ReaderLine> next = reader.feed(2, bytes("# ready\n"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], ReaderLine{StatusLine{"# ready"}});

    // Nor does a closed link's remainder come back if the same id is fed again.
    EXPECT_TRUE(reader.feed(2, bytes("# par")).empty());
    reader.link_closed(2);
    next = reader.feed(2, bytes("# next\n"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], ReaderLine{StatusLine{"# next"}});
}

TEST(ConnectedReaderInfo, AnotherReadersRecordWaitsWhileTheRecordingHoldsData) {
    ConnectedReader reader;
    RecordingContext ctx;
    EXPECT_FALSE(reader.info());
    EXPECT_FALSE(reader.on_info(info_of("KT-0001"), arrival_on(1), ctx));
    ASSERT_TRUE(reader.info());
    EXPECT_EQ(reader.info()->device_id, "KT-0001");
    ASSERT_TRUE(reader.identity());
    EXPECT_EQ(reader.info_link(), LinkId{1});

    // The same reader again, with the recording holding its data, is simply taken.
    InfoArrival same = arrival_on(2);
    same.recording_reader = "KT-0001";
    EXPECT_FALSE(reader.on_info(info_of("KT-0001"), same, ctx));
    EXPECT_EQ(reader.info_link(), LinkId{2});

    InfoArrival other = arrival_on(3);
    other.recording_reader = "KT-0001";
    EXPECT_TRUE(reader.on_info(info_of("KT-0002"), other, ctx));
    EXPECT_EQ(reader.arrived_device_id(), "KT-0002");
    EXPECT_EQ(reader.info()->device_id, "KT-0001");  // the recording's reader stays
    EXPECT_EQ(reader.info_link(), LinkId{2});
    ASSERT_TRUE(reader.has_pending());
    EXPECT_EQ(reader.pending_info()->device_id, "KT-0002");
    EXPECT_TRUE(reader.pending_on(3));
    EXPECT_FALSE(reader.pending_on(2));

    EXPECT_TRUE(reader.adopt_pending());
    EXPECT_FALSE(reader.has_pending());
    EXPECT_EQ(reader.info()->device_id, "KT-0002");
    EXPECT_EQ(reader.identity()->device_id, "KT-0002");
    EXPECT_EQ(reader.info_link(), LinkId{3});
    EXPECT_FALSE(reader.adopt_pending());

    EXPECT_TRUE(reader.on_info(info_of("KT-0009"), other, ctx));
    EXPECT_TRUE(reader.drop_pending());
    EXPECT_FALSE(reader.drop_pending());
    EXPECT_EQ(reader.info()->device_id, "KT-0002");
}

TEST(ConnectedReaderInfo, ShowsTagsFollowsTheReaderTypeUnlessTheRecordSaysOtherwise) {
    struct Row {
        std::string reader_type;
        std::optional<nlohmann::json> shows_tags;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"photodiode", std::nullopt, true},
        {"mlx_ir", std::nullopt, false},
        {"photodiode", false, false},
        {"mlx_ir", 1, true},
        {"mlx_ir", "", false},
        {"mlx_ir", nullptr, false},
    };
    for (const Row& row : rows) {
        ConnectedReader reader;
        RecordingContext ctx;
        InfoLine line = info_of("KT-0001", row.reader_type);
        if (row.shows_tags) line.value["shows_tags"] = *row.shows_tags;
        reader.on_info(std::move(line), arrival_on(1), ctx);
        EXPECT_EQ(reader.shows_tags(), row.expected)
            << row.reader_type << " " << (row.shows_tags ? row.shows_tags->dump() : "absent");
    }
    // A reader kept aside does not lend its record to the connected one.
    ConnectedReader reader;
    RecordingContext ctx;
    reader.on_info(info_of("KT-0001", "mlx_ir"), arrival_on(1), ctx);
    InfoArrival other = arrival_on(2);
    other.recording_reader = "KT-0001";
    reader.on_info(info_of("KT-0002", "photodiode"), other, ctx);
    EXPECT_FALSE(reader.shows_tags());
    reader.adopt_pending();
    EXPECT_TRUE(reader.shows_tags());
}

TEST(ConnectedReaderUsage, AConnectionIsReportedOncePerLinkAndWindow) {
    ConnectedReader reader;
    RecordingContext ctx;
    InfoArrival first = arrival_on(1);
    first.automatic_reconnect = true;
    reader.on_info(info_of("KT-0001"), first, ctx);
    ASSERT_EQ(reports(ctx), 1u);
    const DeviceConnectedEvent event =
        std::get<DeviceConnectedEvent>(ctx.all<effects::UsageEvent>()[0].event);
    EXPECT_EQ(event.device_id, "KT-0001");
    EXPECT_TRUE(event.reconnect);
    EXPECT_EQ(event.transport, Transport::usb);
    EXPECT_EQ(event.time, ctx.time);

    // The record again on the same link, and the same reader on a new link within the window.
    reader.on_info(info_of("KT-0001"), first, ctx);
    ctx.time += 60;
    reader.on_info(info_of("KT-0001"), arrival_on(2), ctx);
    EXPECT_EQ(reports(ctx), 1u);

    // Another reader is its own report; the first is reported again after the window.
    reader.on_info(info_of("KT-0002"), arrival_on(3), ctx);
    EXPECT_EQ(reports(ctx), 2u);
    ctx.time += ConnectionReportWindow::kRepeatSeconds;
    reader.on_info(info_of("KT-0001"), arrival_on(4), ctx);
    EXPECT_EQ(reports(ctx), 3u);
    EXPECT_FALSE(std::get<DeviceConnectedEvent>(ctx.all<effects::UsageEvent>()[2].event).reconnect);

    // Not sharing usage sends nothing, and the link counts as seen all the same.
    ConnectedReader quiet;
    RecordingContext quiet_ctx;
    InfoArrival not_shared = arrival_on(1);
    not_shared.share_usage = false;
    quiet.on_info(info_of("KT-0001"), not_shared, quiet_ctx);
    quiet.on_info(info_of("KT-0001"), arrival_on(1), quiet_ctx);
    EXPECT_EQ(reports(quiet_ctx), 0u);
    quiet.on_info(info_of("KT-0001"), arrival_on(2), quiet_ctx);
    EXPECT_EQ(reports(quiet_ctx), 1u);
}

}  // namespace
}  // namespace korvi
