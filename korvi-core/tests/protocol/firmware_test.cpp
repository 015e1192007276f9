#include "korvi/protocol/firmware.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

using json = nlohmann::json;
using Send = OtaUpload::Send;
using Nothing = OtaUpload::Nothing;
using Finished = OtaUpload::Finished;

std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i % 256);
    return image;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

OtaUpload::Outcome send(std::string line) {
    return Send{std::move(line)};
}

TEST(FirmwareVersion, Parts) {
    using Parts = std::vector<std::uint64_t>;
    EXPECT_EQ(parse_version_parts(" 1.10.0-beta.2 "), (Parts{1, 10, 0}));
    EXPECT_EQ(parse_version_parts("1.2.0+build7"), (Parts{1, 2, 0}));
    EXPECT_EQ(parse_version_parts("2"), (Parts{2}));
    for (const char* bad : {"", "1..2", "1.x.0", "v1.2", "1.2.", "1.99999999999999999999"})
        EXPECT_EQ(parse_version_parts(bad), (Parts{0, 0, 0})) << bad;
}

TEST(FirmwareVersion, Newer) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.9", true}, {"1.9.9", "1.10.0", false},     {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},   {"1.2.0-beta", "1.2.0", false}, {"1.2.0", "1.2.0-beta", false},
        {"1.2.x", "0.0.1", false}, {"0.0.1", "1.2.x", true},       {"1.2.x", "0.0.0", false},
        {"1.0.0", "1.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firmware_version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(FirmwareManifest, Parse) {
    const auto full = FirmwareManifest::parse(
        json::parse(R"({"url": "https://example.test/fw.bin", "variant": "ir24", "version": "1.4.0",
                        "md5": "abc", "notes": "  Faster reads.\n"})"),
        "ir24");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full,
              (FirmwareManifest{"https://example.test/fw.bin", "1.4.0", "abc", "Faster reads."}));

    struct Case {
        const char* what;
        const char* manifest;
        bool accepted;
    };
    const Case cases[] = {
        {"another variant", R"({"url": "u", "version": "1", "variant": "pd4"})", false},
        {"variant missing", R"({"url": "u", "version": "1"})", true},
        {"variant null", R"({"url": "u", "version": "1", "variant": null})", true},
        {"variant not text", R"({"url": "u", "version": "1", "variant": 24})", false},
        {"no url", R"({"version": "1"})", false},
        {"empty url", R"({"url": "", "version": "1"})", false},
        {"url not text", R"({"url": 1, "version": "1"})", false},
        {"no version", R"({"url": "u"})", false},
        {"version not text", R"({"url": "u", "version": 1.4})", false},
        {"not an object", R"(["u", "1"])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirmwareManifest::parse(json::parse(c.manifest), "ir24").has_value(), c.accepted)
            << c.what;

    for (const char* notes :
         {R"({"url": "u", "version": "1"})", R"({"url": "u", "version": "1", "notes": "   "})",
          R"({"url": "u", "version": "1", "notes": 5, "md5": 7})"}) {
        const auto m = FirmwareManifest::parse(json::parse(notes), "ir24");
        ASSERT_TRUE(m) << notes;
        EXPECT_EQ(m->notes, std::nullopt) << notes;
        EXPECT_EQ(m->md5, std::nullopt) << notes;
    }
}

TEST(FirmwareEncoding, Md5AndBase64) {
    EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex(bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(base64_encode({}), "");
    EXPECT_EQ(base64_encode(bytes("abc")), "YWJj");
    EXPECT_EQ(base64_encode(bytes("ab")), "YWI=");
    EXPECT_EQ(base64_encode(bytes("\xff\xfe\xfd\xfc")), "//79/A==");
}

TEST(OtaUpload, FourKilobyteImage) {
    auto [upload, begin] = OtaUpload::start(image_of(4096), CommandDialect::spaced, 100);
    EXPECT_EQ(begin, "ota begin 4096 2bcd3c4de20c918e19fab5c36249c70d");
    EXPECT_EQ(upload.deadline(), 108);
    EXPECT_EQ(upload.size(), 4096u);

    const auto image = image_of(4096);
    const std::string first = "ota data " + base64_encode(std::span(image).first(2048));
    const std::string second = "ota data " + base64_encode(std::span(image).subspan(2048));

    EXPECT_EQ(upload.on_reply("# OTA: ready", 101), send(first));
    EXPECT_EQ(upload.position(), 2048u);
    EXPECT_EQ(upload.acked(), 0u);
    EXPECT_EQ(upload.deadline(), 109);

    EXPECT_EQ(upload.on_reply("# OTA: ready", 101.5),
              OtaUpload::Outcome{Nothing{}});  // a second ready
    EXPECT_EQ(upload.on_reply("# OTA: ack 2048/4096", 102), send(second));
    EXPECT_EQ(upload.acked(), 2048u);
    EXPECT_EQ(upload.on_reply("# OTA: ack 4096/4096", 103), send("ota end"));
    EXPECT_TRUE(upload.done());
    EXPECT_EQ(upload.acked(), 4096u);
    EXPECT_EQ(upload.deadline(), 133);

    EXPECT_EQ(upload.on_reply("# OTA: ack 4096/4096", 104),
              OtaUpload::Outcome{Nothing{}});  // after done
    EXPECT_EQ(upload.deadline(), 133);
    EXPECT_EQ(upload.on_reply("## OTA: success, rebooting", 105), OtaUpload::Outcome{Finished{}});
}

TEST(OtaUpload, EmptyImageEndsAtOnce) {
    auto [upload, begin] = OtaUpload::start({}, CommandDialect::joined, 0);
    EXPECT_EQ(begin, "otabegin 0 d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(upload.on_reply("OTA: ready", 1), send("otaend"));
    EXPECT_TRUE(upload.done());
    EXPECT_EQ(upload.deadline(), 31);
}

TEST(OtaUpload, LastChunkIsShorter) {
    auto [upload, begin] = OtaUpload::start(image_of(2049), CommandDialect::joined, 0);
    EXPECT_EQ(begin, "otabegin 2049 133dde847d5e20a1f326f23a1d53f606");
    ASSERT_TRUE(std::holds_alternative<Send>(upload.on_reply("# OTA: ready", 0)));
    EXPECT_EQ(upload.on_reply("# OTA: ack 2048", 0), send("otadata AA=="));
    EXPECT_EQ(upload.on_reply("# OTA: ack 2049", 0), send("otaend"));
}

TEST(OtaUpload, Acknowledgements) {
    struct Case {
        const char* reply;
        std::uint64_t acked;
    };
    // After the first chunk of a 4096-byte image went out (position 2048).
    const Case cases[] = {
        {"# OTA: ack 999999/4096", 4096},  // capped at the size
        {"# OTA: ack +17", 17},
        {"# OTA: ack  12 / 4096", 12},
        {"# OTA: ack", 2048},  // unreadable: everything sent so far
        {"# OTA: ack +", 2048},
        {"# OTA: ack -1/4096", 2048},
        {"# OTA: ack 99999999999999999999999", 2048},
        {"# OTA: ack x", 2048},
        {"OTA: acknowledged", 2048},
    };
    for (const auto& c : cases) {
        auto [upload, begin] = OtaUpload::start(image_of(4096), CommandDialect::spaced, 0);
        (void)upload.on_reply("# OTA: ready", 0);
        const auto out = upload.on_reply(c.reply, 1);
        EXPECT_EQ(upload.acked(), c.acked) << c.reply;
        // The next chunk always follows on from what was sent, whatever was acknowledged.
        EXPECT_EQ(upload.position(), 4096u) << c.reply;
        EXPECT_TRUE(std::holds_alternative<Send>(out)) << c.reply;
    }
}

TEST(OtaUpload, OtherLinesAskForNothing) {
    auto [upload, begin] = OtaUpload::start(image_of(10), CommandDialect::spaced, 0);
    for (const char* line :
         {"", "#", "# OTA:", "# OTA: read", "# ota: ready", "# OTA: error 3", "# IR mode"})
        EXPECT_EQ(upload.on_reply(line, 5), OtaUpload::Outcome{Nothing{}}) << line;
    EXPECT_EQ(upload.deadline(), 8);
    // Error lines and readings take no part, even when their text looks like a reply.
    EXPECT_EQ(upload.on_reply(ReaderLine{ErrorLine{"OTA: ready"}}, 1),
              OtaUpload::Outcome{Nothing{}});
    EXPECT_EQ(upload.on_reply(ReaderLine{Sample{"OTA: ready", 0, 0, 0}}, 1),
              OtaUpload::Outcome{Nothing{}});
    EXPECT_TRUE(
        std::holds_alternative<Send>(upload.on_reply(ReaderLine{StatusLine{"# OTA: ready"}}, 1)));
}

}  // namespace
}  // namespace korvi
