// The firmware updater on its own: which manifest it asks for, what it tells the view in each
// phase, and which answers it ignores. The whole flow through the engine is in
// firmware_flow_test.cpp.
#include <korvi/engine/firmware_update.hpp>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingContext;

// Any number would do; a test below uses kLink + 1 as the link of a later connection.
constexpr LinkId kLink = 7;

// Version 1.3.0 makes the 1.4.0 manifests below count as newer. An absent variant stands for a
// reader that did not report one.
ReaderInfo reader_info(std::optional<std::string> variant, bool peltier) {
    ReaderInfo info;
    info.sensor_name = "Bench Reader";
    info.firmware_version = "1.3.0";
    info.firmware_variant = std::move(variant);
    info.has_peltier = peltier;
    return info;
}

TEST(FirmwareUpdaterManifest, AsksForTheReadersOwnVariantElseTheDefaultOfItsHardware) {
    struct Row {
        std::optional<std::string> variant;
        bool peltier;
        std::string asked;
    };
    // A variant the reader names itself wins whatever the hardware. When it is absent, empty or
    // "unknown", the Peltier flag decides: ctrl_v1 with one, ctrl_lite_v1 without.
    const std::vector<Row> rows = {
        {"korvi_ir", false, "korvi_ir"}, {"korvi_ir", true, "korvi_ir"},
        {std::nullopt, true, "ctrl_v1"}, {std::nullopt, false, "ctrl_lite_v1"},
        {"", true, "ctrl_v1"},           {"unknown", false, "ctrl_lite_v1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variant.value_or("(none)"));
        RecordingContext ctx;
        FirmwareUpdater fw;
        // The reader description passed to the updater holds only a pointer to this record, so the
        // record has to stay alive during the call.
        const ReaderInfo info = reader_info(row.variant, row.peltier);
        fw.request_manifest({kLink, &info, "Bench Reader"}, ctx);
        const auto asked = ctx.all<effects::FetchFirmwareManifest>();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].variant, row.asked);
        EXPECT_EQ(asked[0].reader, "Bench Reader");
    }
}

TEST(FirmwareUpdaterManifest, AFailedFetchIsOnlyLogged) {
    RecordingContext ctx;
    FirmwareUpdater fw;
    const ReaderInfo info = reader_info("korvi_ir", false);
    fw.request_manifest({kLink, &info, "Bench Reader"}, ctx);
    // Clears the fetch effect and the change flag left by the request, so that the checks below
    // see only what the failed answer did.
    ctx.effects.clear();
    ctx.changed = false;
    fw.on_manifest({"Bench Reader", error("HTTP 503")}, {kLink, &info, "Bench Reader"}, ctx);
    ASSERT_EQ(ctx.effects.size(), 1u);
    // std::get throws if the effect is of another type, so this line also checks that the one
    // effect is a log entry.
    EXPECT_EQ(std::get<effects::LogProblem>(ctx.effects[0]).text,
              "Could not fetch the firmware manifest: HTTP 503");
    EXPECT_EQ(ctx.status, "");
    EXPECT_FALSE(ctx.prompts().current());
    EXPECT_FALSE(ctx.changed);
}

TEST(FirmwareUpdaterManifest, AnAnswerForAnotherOrAnUnconfiguredReaderIsDropped) {
    // Newer than 1.3.0 and of the right variant, so this manifest would be offered if the reader
    // were still the same.
    const nlohmann::json manifest = {
        {"url", "https://downloads.test/fw.bin"}, {"variant", "korvi_ir"}, {"version", "1.4.0"}};
    const ReaderInfo info = reader_info("korvi_ir", false);
    // Each row breaks one condition and keeps the other two, so a check that goes missing shows up
    // in its own row.
    const std::vector<FirmwareReader> gone = {
        {std::nullopt, &info, "Bench Reader"},  // the link went
        {kLink, nullptr, "Bench Reader"},       // no info record
        {kLink, &info, "Other Reader"},         // another reader came meanwhile
    };
    for (const FirmwareReader& reader : gone) {
        RecordingContext ctx;
        FirmwareUpdater fw;
        // Asked while the reader was still complete; the change happens between the request and
        // its answer.
        fw.request_manifest({kLink, &info, "Bench Reader"}, ctx);
        fw.on_manifest({"Bench Reader", manifest}, reader, ctx);
        EXPECT_FALSE(ctx.prompts().current()) << reader.name;
        // Accepting directly, with no prompt open, shows that the updater did not quietly keep the
        // offer either: a kept one would start a download here.
        fw.accept_offer(kLink, ctx);
        EXPECT_THAT(ctx.all<effects::DownloadFirmware>(), IsEmpty()) << "no offer was kept";
    }
}

TEST(FirmwareUpdaterProgress, ShowsEachPhaseAndIgnoresOtherDownloads) {
    RecordingContext ctx;
    FirmwareUpdater fw;
    const ReaderInfo info = reader_info("korvi_ir", false);
    const FirmwareReader reader{kLink, &info, "Bench Reader"};
    // An idle updater has no progress at all, which is different from a phase that stands at 0 of
    // 0.
    EXPECT_EQ(fw.progress(), std::nullopt);

    fw.request_manifest(reader, ctx);
    fw.on_manifest({"Bench Reader", nlohmann::json{{"url", "https://downloads.test/fw.bin"},
                                                   {"variant", "korvi_ir"},
                                                   {"version", "1.4.0"}}},
                   reader, ctx);
    fw.accept_offer(kLink, ctx);
    const std::uint64_t request = ctx.all<effects::DownloadFirmware>().at(0).request;
    EXPECT_EQ(fw.progress(), (FirmwareProgressView{"Downloading firmware…", 0, 0}));

    // Progress with another request number belongs to some other download and must leave the view
    // as it was.
    fw.on_progress({request + 1, 10, 20}, ctx);
    EXPECT_EQ(fw.progress(), (FirmwareProgressView{"Downloading firmware…", 0, 0}));
    fw.on_progress({request, 1500, 6000}, ctx);
    EXPECT_EQ(fw.progress(), (FirmwareProgressView{"Downloading firmware…", 1500, 6000}));

    // Byte counts beyond 32 bits are shown as the largest the view holds.
    fw.on_progress({request, 5'000'000'000ULL, 6'000'000'000ULL}, ctx);
    // 4294967295 is 2^32 - 1. Both 5,000,000,000 and 6,000,000,000 are capped to it rather than
    // wrapped, so the view shows two equal numbers.
    EXPECT_EQ(fw.progress(),
              (FirmwareProgressView{"Downloading firmware…", 4294967295u, 4294967295u}));

    // The manifest above names no checksum, so there is nothing to compare these bytes with and
    // the image is accepted.
    events::FirmwareImage image{request, std::vector<std::uint8_t>(3000, 0x5A)};
    fw.on_image(image, reader, ctx);
    // The byte counts start again from zero, because the upload is a new phase and does not
    // continue the download's numbers.
    EXPECT_EQ(fw.progress(), (FirmwareProgressView{"Starting firmware update…", 0, 0}));
    EXPECT_EQ(ctx.lines.size(), 1u) << "the begin line";
    EXPECT_TRUE(fw.running());
}

TEST(FirmwareUpdaterFile, ReadsTheFileOnlyForAConfiguredReaderAndOneUpdateAtATime) {
    RecordingContext ctx;
    FirmwareUpdater fw;
    const ReaderInfo info = reader_info("korvi_ir", false);
    // The reader record is there but the link is not, and that is enough to refuse: a message
    // opens and no update starts.
    fw.update_from_file("/tmp/fw.bin", {std::nullopt, &info, "Bench Reader"}, ctx);
    EXPECT_EQ(ctx.message(), "Connect a reader to update its firmware.");
    EXPECT_FALSE(fw.running());

    fw.update_from_file("/tmp/fw.bin", {kLink, &info, "Bench Reader"}, ctx);
    EXPECT_EQ(fw.progress(), (FirmwareProgressView{"Starting firmware update…", 0, 0}));
    // The second call only sets the status. The first update keeps its file, which the single read
    // effect below confirms.
    fw.update_from_file("/tmp/other.bin", {kLink, &info, "Bench Reader"}, ctx);
    EXPECT_EQ(ctx.status, "A firmware update is already in progress.");
    const auto reads = ctx.all<effects::ReadFirmwareFile>();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].path, "/tmp/fw.bin");

    // The image of a file read for a link that has gone since is not uploaded.
    events::FirmwareImage image{reads[0].request, std::vector<std::uint8_t>(100, 1)};
    // The file was asked for on kLink, but the reader now has another link number. The request
    // number matches, so the answer is taken up, and the update ends without sending a line.
    fw.on_image(image, {kLink + 1, &info, "Bench Reader"}, ctx);
    EXPECT_FALSE(fw.running());
    EXPECT_THAT(ctx.lines, IsEmpty());
    EXPECT_EQ(ctx.message(), "Connect a reader to update its firmware.")
        << "the first message is still the open one";
    // Prompts queue up, so the second message becomes visible only when the first is closed.
    ctx.close_prompt();
    EXPECT_EQ(ctx.message(), "The connection was lost before the update could start.");
}

// Cancels in three states: idle, where nothing happens; waiting for the file, where only the
// status changes; and uploading, where the reader is told to stop as well.
TEST(FirmwareUpdaterCancel, AbortsOnlyARunningUpload) {
    RecordingContext ctx;
    FirmwareUpdater fw;
    fw.cancel(ctx);
    EXPECT_EQ(ctx.status, "") << "nothing to cancel";

    const ReaderInfo info = reader_info("korvi_ir", false);
    const FirmwareReader reader{kLink, &info, "Bench Reader"};
    fw.update_from_file("/tmp/fw.bin", reader, ctx);
    fw.cancel(ctx);
    EXPECT_EQ(ctx.status, "Firmware update cancelled.");
    EXPECT_THAT(ctx.lines, IsEmpty()) << "no upload had begun";

    fw.update_from_file("/tmp/fw.bin", reader, ctx);
    // Takes the latest read, since the cancelled update left an earlier one in the list whose
    // number is no longer valid.
    events::FirmwareImage image{ctx.all<effects::ReadFirmwareFile>().back().request,
                                std::vector<std::uint8_t>(100, 1)};
    fw.on_image(image, reader, ctx);
    // Drops the begin line, so that the abort is the only line left to compare.
    ctx.lines.clear();
    fw.cancel(ctx);
    EXPECT_THAT(ctx.lines, ElementsAre(ota_abort_command(CommandDialect::spaced)));
    EXPECT_FALSE(fw.running());
}

}  // namespace
}  // namespace korvi
