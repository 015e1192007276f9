// The firmware update flow end to end: offer, download or file, upload line by line against
// the reader's replies, and every way an update ends.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <korvi/protocol/firmware.hpp>

#include "engine/support/scenario.hpp"

namespace korvi {
namespace {

using testing::effects_of;
using testing::info_record;
using testing::lines_of;
using testing::Scenario;
using testing::usb_candidate;

// The manifest built below carries this address, and the success test checks that the download
// effect asks for the same one.
constexpr const char* kUrl = "https://downloads.test/fw/korvi_ir-1.4.0.bin";

// Byte i holds the low eight bits of i * 7 + 3: 3, 10, 17 and so on, with byte 36 at 255 and byte
// 37 wrapped round to 6. Neighbouring bytes differ, so a chunk cut at the wrong offset changes its
// base64 text.
std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

// The checksum is worked out from the image passed in, so a download of the same bytes matches it
// and one changed byte does not. The spaces around the notes are deliberate: the offer has to show
// them trimmed.
nlohmann::json manifest(const std::string& version, const std::vector<std::uint8_t>& image) {
    return {{"url", kUrl},
            {"variant", "korvi_ir"},
            {"version", version},
            {"md5", md5_hex(image)},
            {"notes", "  Faster sampling.  "}};
}

// An empty string means that no prompt is open, and the text in brackets that one of another kind
// is. A failed comparison therefore shows which of the two happened.
std::string prompt_title(const Engine& e) {
    const auto& p = e.prompts().current();
    if (!p) return "";
    if (const auto* m = std::get_if<prompts::Message>(&*p)) return m->title;
    return "(not a message)";
}

std::string prompt_text(const Engine& e) {
    const auto& p = e.prompts().current();
    if (!p) return "";
    if (const auto* m = std::get_if<prompts::Message>(&*p)) return m->text;
    return "(not a message)";
}

// A connected 4-channel reader with firmware 1.3.0 that speaks the spaced dialect.
struct Bench {
    Scenario s;
    LinkId link = 0;
    // With chunks of 2048 bytes, 3000 bytes take two data lines: a full one and a shorter one of
    // 952 bytes. Changing the size changes the acknowledgements that the tests have to send.
    std::vector<std::uint8_t> image = image_of(3000);

    // Connects in the body, when the members above are already built. The link number is kept
    // because feeding reply lines and closing the link both need it.
    Bench() { link = s.connect(usb_candidate("/dev/ttyACM0"), info_record({})); }

    // The offer arrives and the user accepts it; returns the download's number.
    std::uint64_t accept_offer() {
        // Version 1.4.0 has to be newer than the reader's 1.3.0, otherwise no prompt opens and the
        // answer on the next line has nothing to accept. Later events must carry the returned
        // number to count as belonging to this update.
        s.send(events::FirmwareManifest{"Bench Reader", manifest("1.4.0", image)});
        s.command(cmd::AnswerPrompt{answer::Accept{}});
        return s.last<effects::DownloadFirmware>().request;
    }

    // The image arrives and the begin line goes out; returns the lines sent.
    std::vector<std::string> deliver(std::uint64_t request) {
        // The request number has to be the one of the running download or file read; an image with
        // another number is ignored and yields no lines.
        return lines_of(s.send(events::FirmwareImage{request, image}));
    }

    // Adds the newline that ends a line on the wire and returns what the engine sends in answer,
    // so one call covers one step of the exchange.
    std::vector<std::string> reply(const std::string& line) {
        return lines_of(s.feed(link, line + "\n"));
    }
};

// GoogleTest builds a new fixture object for each test, so each one starts with a freshly
// connected reader and no update under way.
struct FirmwareFixture : ::testing::Test, Bench {};

TEST_F(FirmwareFixture, ConnectingAsksForTheManifestOfTheReadersVariantOnce) {
    // The request goes out while the fixture connects, before the test body runs, so it has to be
    // looked up in the whole history.
    const auto asked = effects_of<effects::FetchFirmwareManifest>(s.history());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].reader, "Bench Reader");
    EXPECT_EQ(asked[0].variant, "korvi_ir");
}

TEST_F(FirmwareFixture, AManifestThatCouldNotBeFetchedGoesToTheLogOnly) {
    const auto effects = s.send(events::FirmwareManifest{"Bench Reader", error("timed out")});
    ASSERT_EQ(effects_of<effects::LogProblem>(effects).size(), 1u);
    EXPECT_EQ(effects_of<effects::LogProblem>(effects)[0].text,
              "Could not fetch the firmware manifest: timed out");
    EXPECT_FALSE(s.engine().prompts().current());
}

TEST_F(FirmwareFixture, ASuccessfulUpdateGoesFromOfferToConfirmation) {
    // Sent by hand rather than through accept_offer(), because the open prompt has to be inspected
    // before it is answered.
    s.send(events::FirmwareManifest{"Bench Reader", manifest("1.4.0", image)});
    ASSERT_TRUE(s.engine().prompts().current());
    EXPECT_EQ(
        *s.engine().prompts().current(),
        (Prompt{prompts::FirmwareUpdate{"Bench Reader", "1.3.0", "1.4.0", "Faster sampling."}}));

    s.command(cmd::AnswerPrompt{answer::Accept{}});
    const auto download = s.last<effects::DownloadFirmware>();
    EXPECT_EQ(download.url, kUrl);
    EXPECT_EQ(s.engine().firmware_view(), (FirmwareProgressView{"Downloading firmware…", 0, 0}));

    s.send(events::FirmwareProgress{download.request, 1000, 3000});
    EXPECT_EQ(s.engine().firmware_view(),
              (FirmwareProgressView{"Downloading firmware…", 1000, 3000}));

    // The begin line announces the size and checksum of the image; no data follows until the
    // reader says it is ready.
    EXPECT_EQ(deliver(download.request),
              std::vector<std::string>{"ota begin 3000 " + md5_hex(image)});
    EXPECT_EQ(s.engine().firmware_view(),
              (FirmwareProgressView{"Starting firmware update…", 0, 0}));

    const std::span<const std::uint8_t> bytes(image);
    // Chunks are cut from the raw bytes and encoded one at a time, so 2048 counts image bytes and
    // not base64 characters.
    EXPECT_EQ(reply("# OTA: ready"),
              std::vector<std::string>{"ota data " + base64_encode(bytes.subspan(0, 2048))});
    // One acknowledgement releases one chunk. The offset 2048 is below 3000, so the remaining 952
    // bytes go out next.
    EXPECT_EQ(reply("# OTA: ack 2048/3000"),
              std::vector<std::string>{"ota data " + base64_encode(bytes.subspan(2048))});
    EXPECT_EQ(s.engine().firmware_view(),
              (FirmwareProgressView{"Uploading firmware…", 2048, 3000}));
    // The acknowledged offset has reached the image size, so the end line follows instead of
    // another data line.
    EXPECT_EQ(reply("# OTA: ack 3000/3000"), std::vector<std::string>{"ota end"});
    EXPECT_EQ(s.engine().firmware_view(),
              (FirmwareProgressView{"Verifying and rebooting…", 3000, 3000}));

    reply("## OTA: success, rebooting");
    EXPECT_FALSE(s.engine().firmware_view());
    EXPECT_EQ(s.engine().status(), "Firmware updated. The reader is restarting.");
    EXPECT_EQ(prompt_title(s.engine()), "Firmware Update");
    // The verdict is the update's, not a device fault.
    EXPECT_EQ(s.engine().notices().count(NoticeKind::DeviceError), 0u);
}

TEST_F(FirmwareFixture, AnErrorLineFromTheReaderFailsTheUploadWithItsOwnWords) {
    const std::uint64_t request = accept_offer();
    deliver(request);
    reply("# OTA: ready");
    // The acknowledgement comes without the total here, unlike "2048/3000" in the success test;
    // both forms move the upload on.
    reply("# OTA: ack 2048");
    EXPECT_EQ(reply("# OTA: ack 3000"), std::vector<std::string>{"ota end"});

    // Once the end line has gone out there is nothing left to abort, so the failure sends no line.
    // The refusal test below covers the opposite case.
    EXPECT_TRUE(reply("! OTA: verification failed").empty());
    EXPECT_FALSE(s.engine().firmware_view());
    EXPECT_EQ(s.engine().status(), "Firmware update failed: OTA: verification failed");
    EXPECT_EQ(prompt_text(s.engine()),
              "The firmware couldn’t be updated: OTA: verification failed.");
    // That wording belongs to a reader that stays silent after the end line. Here it gave a clear
    // verdict, so the doubt would mislead.
    EXPECT_EQ(s.engine().status().find("may still have worked"), std::string::npos);

    // Nothing waits for the reader any more: the watchdog stays quiet.
    s.run_for(40);
    // Forty seconds is longer than both the 8 s and the 30 s limit, so a watchdog still running
    // would have replaced this text by now.
    EXPECT_EQ(s.engine().status(), "Firmware update failed: OTA: verification failed");
}

TEST_F(FirmwareFixture, ARefusalBeforeTheEndAlsoTellsTheReaderToStop) {
    const std::uint64_t request = accept_offer();
    deliver(request);
    // The reader refuses right after the begin line, with the end line not yet sent, so the
    // failure also sends an abort.
    EXPECT_EQ(reply("! OTA: not enough space"), std::vector<std::string>{"ota abort"});
    EXPECT_EQ(s.engine().status(), "Firmware update failed: OTA: not enough space");
}

TEST_F(FirmwareFixture, CancellingAbortsTheUploadAndLateRepliesAreIgnored) {
    const std::uint64_t request = accept_offer();
    deliver(request);
    reply("# OTA: ready");

    const auto cancelled = s.command(cmd::CancelFirmware{});
    EXPECT_EQ(lines_of(cancelled), std::vector<std::string>{"ota abort"});
    EXPECT_EQ(s.engine().status(), "Firmware update cancelled.");
    EXPECT_FALSE(s.engine().firmware_view());
    // During a running upload this acknowledgement would release the second chunk. After the
    // cancel it must not send anything.
    EXPECT_TRUE(reply("# OTA: ack 2048").empty());

    // A second cancel has nothing to cancel.
    EXPECT_TRUE(lines_of(s.command(cmd::CancelFirmware{})).empty());
}

TEST_F(FirmwareFixture, ClosingDuringAnUpdateAsksToCancelFirst) {
    deliver(accept_offer());
    const auto effects = s.command(cmd::RequestClose{});
    // The close request is held back: instead of the exit effect the user gets a message, and the
    // update goes on until it is cancelled.
    EXPECT_TRUE(effects_of<effects::FinishAndExit>(effects).empty());
    EXPECT_EQ(prompt_title(s.engine()), "Firmware Update");
    EXPECT_EQ(prompt_text(s.engine()),
              "A firmware update is in progress. Cancel it before closing.");
    // Asking again while the message is open must not queue a second copy behind it.
    s.command(cmd::RequestClose{});
    EXPECT_TRUE(s.engine().prompts().waiting().empty());
}

// The watchdog: what a silent reader means depends on how far the upload got.
struct WatchdogRow {
    const char* name;
    // -1 means that not even the ready line comes, 0 that it comes but the first chunk is never
    // acknowledged, and 2 that both chunks are acknowledged and the end line has gone out.
    int acks;        // acknowledgements the reader sends before falling silent
    // The values lie 0.1 s on either side of the limits: 8 s while a reply to the begin line or a
    // chunk is due, 30 s after the end line.
    double silence;  // seconds of silence
    bool gives_up;
    // The status line reads "Uploading firmware…" from the begin line until the end, even while
    // the progress view names a finer phase such as starting or verifying.
    std::string status;
    bool aborts;
};

TEST(FirmwareWatchdog, EndsAnUploadWhoseReaderFellSilent) {
    // With the whole image delivered, silence does not prove failure, so the text leaves the
    // outcome open and no abort is expected.
    const std::string maybe =
        "The reader didn't confirm the update. It may still have worked: reconnect it and check "
        "its firmware version.";
    const std::vector<WatchdogRow> rows = {
        {"begin unanswered, within 8 s", -1, 7.9, false, "Uploading firmware…", false},
        {"begin unanswered", -1, 8.1, true, "Update timed out (no response from device).", true},
        {"chunk unacknowledged", 0, 8.1, true, "Update timed out (no response from device).", true},
        {"end sent, within 30 s", 2, 29.9, false, "Uploading firmware…", false},
        {"end sent, no success", 2, 30.1, true, maybe, false},
    };
    for (const WatchdogRow& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.deliver(b.accept_offer());
        if (row.acks >= 0) b.reply("# OTA: ready");
        // Acknowledges 2048 and then 3000; the cap is needed because 2 * 2048 is 4096, more than
        // the image holds.
        for (int i = 1; i <= row.acks; ++i)
            b.reply("# OTA: ack " + std::to_string(std::min(2048 * i, 3000)));
        // Marked after the scripted replies, so that only lines sent during the silence are
        // counted.
        const std::size_t m = b.s.mark();
        b.s.run_for(row.silence);
        EXPECT_EQ(b.s.engine().firmware_view().has_value(), !row.gives_up);
        EXPECT_EQ(b.s.engine().status(), row.status);
        const auto lines = lines_of(b.s.since(m));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "ota abort"), row.aborts ? 1 : 0);
    }
}

TEST_F(FirmwareFixture, LosingTheLinkMidUploadFailsTheUpdate) {
    deliver(accept_offer());
    reply("# OTA: ready");
    s.send(events::LinkClosed{"device unplugged", link});
    // A fifth of a second is far below the watchdog's limits, so the failure must come from the
    // lost link and not from a timeout.
    s.run_for(0.2);
    EXPECT_FALSE(s.engine().firmware_view());
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning of the status and leaves the rest of the sentence free.
    EXPECT_EQ(s.engine().status().rfind(
                  "Firmware update failed: the connection to the reader was lost", 0),
              0u)
        << s.engine().status();
}

TEST_F(FirmwareFixture, ADownloadThatDoesNotMatchItsChecksumIsNeverUploaded) {
    const std::uint64_t request = accept_offer();
    std::vector<std::uint8_t> tampered = image;
    // Flips all the bits of one byte, 191 to 64, and keeps the length at 3000, so only the
    // checksum can tell the difference.
    tampered[100] ^= 0xFF;
    EXPECT_TRUE(lines_of(s.send(events::FirmwareImage{request, tampered})).empty());
    EXPECT_FALSE(s.engine().firmware_view());
    EXPECT_EQ(s.engine().status(),
              "Firmware update failed: the downloaded image doesn’t match its checksum");
}

TEST_F(FirmwareFixture, AFileUpdateReadsTheFileAndIgnoresStaleAnswers) {
    s.command(cmd::UpdateFirmwareFile{"/tmp/fw.bin"});
    const auto read = s.last<effects::ReadFirmwareFile>();
    EXPECT_EQ(read.path, "/tmp/fw.bin");
    EXPECT_EQ(s.engine().firmware_view(),
              (FirmwareProgressView{"Starting firmware update…", 0, 0}));

    // A number that belongs to no running request stands for a late answer. It must neither start
    // the upload nor end the wait for the real file.
    EXPECT_TRUE(lines_of(s.send(events::FirmwareImage{read.request + 1, image})).empty());
    EXPECT_EQ(s.engine().status(), "Starting firmware update…");

    // A file has no manifest checksum: it is sent as it is.
    EXPECT_EQ(deliver(read.request), std::vector<std::string>{"ota begin 3000 " + md5_hex(image)});
}

TEST_F(FirmwareFixture, AnUnreadableFileFailsWithTheReadersReason) {
    s.command(cmd::UpdateFirmwareFile{"/tmp/missing.bin"});
    const auto read = s.last<effects::ReadFirmwareFile>();
    s.send(events::FirmwareImage{read.request,
                                 error("Could not read file:\nNo such file or directory")});
    EXPECT_FALSE(s.engine().firmware_view());
    EXPECT_EQ(s.engine().status(),
              "Firmware update failed: Could not read file:\nNo such file or directory");
}

TEST_F(FirmwareFixture, OffersOnlyNewerFirmwareOfTheReadersOwnVariant) {
    // The reader already runs 1.3.0, and an equal version is not an update.
    s.send(events::FirmwareManifest{"Bench Reader", manifest("1.3.0", image)});
    EXPECT_FALSE(s.engine().prompts().current());
    // Version 2.0.0 would be newer, so the foreign variant alone has to stop the offer.
    nlohmann::json other = manifest("2.0.0", image);
    other["variant"] = "ctrl_v1";
    s.send(events::FirmwareManifest{"Bench Reader", other});
    EXPECT_FALSE(s.engine().prompts().current());
    // Variant and version would both do here; only the reader's name differs.
    s.send(events::FirmwareManifest{"Another Reader", manifest("2.0.0", image)});
    EXPECT_FALSE(s.engine().prompts().current());
    s.send(events::FirmwareManifest{"Bench Reader", error("the cloud said 404 Not Found")});
    EXPECT_FALSE(s.engine().prompts().current());
}

TEST_F(FirmwareFixture, AcceptingAfterTheReaderLeftSaysSo) {
    s.send(events::FirmwareManifest{"Bench Reader", manifest("1.4.0", image)});
    // The offer stays open when the link closes, so the connection has to be checked again when
    // the answer comes.
    s.send(events::LinkClosed{"unplugged", link});
    const auto effects = s.command(cmd::AnswerPrompt{answer::Accept{}});
    EXPECT_TRUE(effects_of<effects::DownloadFirmware>(effects).empty());
    EXPECT_EQ(prompt_title(s.engine()), "No Device Connected");
    EXPECT_EQ(prompt_text(s.engine()), "The connection was lost before the update could start.");
}

TEST(FirmwareFile, WithoutAReaderOpensTheNoDeviceMessage) {
    Scenario s;
    s.start_search();
    const auto effects = s.command(cmd::UpdateFirmwareFile{""});
    // The connection is checked before the file is asked for, so no read goes out.
    EXPECT_TRUE(effects_of<effects::ReadFirmwareFile>(effects).empty());
    EXPECT_EQ(prompt_title(s.engine()), "No Device Connected");
}

}  // namespace
}  // namespace korvi
