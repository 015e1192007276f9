/*
 * Drives a SimReader through its public calls and checks the text it emits. handle_command takes a
 * command and queues any reply; generate(dt) moves the clock on by dt seconds and returns the
 * queued replies, then data lines for the slots that have fallen due. A second is shared evenly by
 * the channels and the block slot if there is one, so four channels report 0.25 s apart and
 * channel 0 comes round again after 1 s. To see replies alone, a test lets the opening slot pass
 * with started() and then uses ask(), which adds no time. The clock is purely simulated, so 150 s
 * of readings need no waiting.
 */
#include "korvi/sim/sim_reader.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Splits emitted text into lines without their newlines. Empty text gives an empty list, which is
// how the tests see that nothing was sent.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends in a newline: " << text;
        // EXPECT_NE does not stop the function. Without this break, npos + 1 would wrap to 0 and
        // the loop would start over at the beginning of the text forever.
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Replies only: no data slot falls due while the clock stands still past the first slot.
std::vector<std::string> ask(SimReader& sim, std::string_view command) {
    // The reply waits in the reader until the next generate(), so replies to earlier
    // handle_command() calls that nobody has collected come back here too, oldest first.
    sim.handle_command(command);
    return lines(sim.generate(0));
}

// The fragments of an info reply joined as the line parser joins them.
nlohmann::json info_of(const std::vector<std::string>& fragments) {
    // The info object is cut between members, so a fragment is not valid JSON by itself. Parsing
    // has to wait until all are joined, and parse() throws on a malformed whole, which fails the
    // test.
    std::string json;
    for (const auto& f : fragments) {
        EXPECT_EQ(f.front(), '>') << f;
        json += f.substr(1);
    }
    return nlohmann::json::parse(json);
}

// A reader whose first data slot has gone, so later generate(0) calls carry replies only.
SimReader started(std::uint64_t channels, bool block = false) {
    // Moving to 0.05 s sends the slot at 0 and stops short of the next one, at 0.25 s for four
    // channels. With 96 channels the slots at 0/96 to 4/96 s all go, and the next is at 5/96 s,
    // about 0.052.
    SimReader sim(channels, block);
    (void)sim.generate(0.05);
    return sim;
}

TEST(SimReaderInfo, FourChannelsWithoutBlock) {
    SimReader sim = started(4);
    EXPECT_THAT(
        ask(sim, "configjson"),
        ElementsAre(
            R"(>{"device_id":"SIM04-0001","sensor_name":"Simulated KORVI-4","sensor_serial":"SIM-SB-1",)",
            R"(>"reader_type":"mlx_ir_smd","has_peltier":false,"has_led":false,"legacy":false,)",
            R"(>"firmware_version":"1.2.2","firmware_variant":"ctrl_lite_v1","ir_mode":"extended",)",
            R"(>"channels":[{"ir_address":"0x10"},{"ir_address":"0x11"},{"ir_address":"0x12"},{"ir_address":"0x13"}]})"));
}

// Block control inserts a peltier fragment before the channel list, making five fragments, and
// appends the block sensor to that list as an entry without an ir_address.
TEST(SimReaderInfo, BlockControlAddsPeltierAndBlockSensor) {
    SimReader sim = started(2, true);
    const auto reply = ask(sim, "configjson");
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[3], R"(>"peltier":{"temp_min":15,"temp_max":45},)");
    EXPECT_EQ(
        reply[4],
        R"(>"channels":[{"ir_address":"0x10"},{"ir_address":"0x11"},{"block_sensor":true,"block_ref_index":0}]})");
    const auto info = info_of(reply);
    EXPECT_EQ(info["has_peltier"], true);
    EXPECT_EQ(info["firmware_variant"], "ctrl_v1");
}

TEST(SimReaderInfo, WideReadersPadTheIdAndWidenTheAddress) {
    SimReader sim = started(96);
    const auto info = info_of(ask(sim, "configjson"));
    EXPECT_EQ(info["device_id"], "SIM96-0001");
    EXPECT_EQ(info["sensor_name"], "Simulated KORVI-96");
    ASSERT_EQ(info["channels"].size(), 96u);
    // Addresses count up from 0x10 in hex: 16 + 95 = 111 = 0x6F.
    EXPECT_EQ(info["channels"][95]["ir_address"], "0x6F");

    // With neither channels nor block there is no data slot, so this reader needs no started()
    // before its replies can be read alone.
    SimReader none(0);
    const auto empty = info_of(ask(none, "configjson"));
    EXPECT_EQ(empty["device_id"], "SIM00-0001");
    EXPECT_EQ(empty["channels"], nlohmann::json::array());
}

TEST(SimReaderData, FirstLinesOfAFourChannelReader) {
    SimReader sim(4);
    EXPECT_THAT(lines(sim.generate(0.05)), ElementsAre("0, 0, 22.4100, IR_AVG, "));
    // The 19 further steps take the clock from 0.05 to 1.0 s, past the slots at 0.25, 0.5, 0.75
    // and 1.0. The last of these is channel 0 again, with a new value.
    std::vector<std::string> second;
    for (int i = 0; i < 19; ++i)
        for (auto& l : lines(sim.generate(0.05))) second.push_back(l);
    EXPECT_THAT(second, ElementsAre("0, 1, 22.4387, IR_AVG, ", "0, 2, 22.5139, IR_AVG, ",
                                    "0, 3, 22.5436, IR_AVG, ", "0, 0, 22.4136, IR_AVG, "));
    EXPECT_DOUBLE_EQ(sim.clock(), 20 * 0.05);
}

// Two channels and the block make three slots a second, at 0, 1/3 and 2/3 s, so all have fallen
// due by 0.7 s. The block reports under number 99 rather than the next channel number.
TEST(SimReaderData, BlockSlotFollowsTheChannels) {
    SimReader sim(2, true);
    EXPECT_THAT(lines(sim.generate(0.7)),
                ElementsAre("0, 0, 22.4100, IR_AVG, ", "0, 1, 22.4387, IR_AVG, ",
                            "0, 99, 22.0694, BLOCKREF00"));
}

TEST(SimReaderData, OneCallCatchesUpOnEverySlotDue) {
    SimReader sim(4);
    EXPECT_EQ(lines(sim.generate(0.75)).size(), 4u);  // slots at 0, 0.25, 0.5 and 0.75
    // The clock is now at 0.95 s, between the slots at 0.75 and 1.0.
    EXPECT_THAT(lines(sim.generate(0.2)), IsEmpty());
    EXPECT_EQ(lines(sim.generate(0.05)).size(), 1u);  // the slot at 1.0
}

// The values of channel `e` over `seconds` of simulated time, one a second.
std::vector<double> trace(SimReader& sim, std::uint32_t e, int seconds) {
    std::vector<double> out;
    // The comma after the number keeps channel 1 from matching channel 10. rfind(prefix, 0) below
    // can match at position 0 alone, which makes it a "starts with" test.
    const std::string prefix = fmt::format("0, {}, ", e);
    for (int i = 0; i < seconds * 20; ++i)
        for (const auto& l : lines(sim.generate(0.05)))
            if (l.rfind(prefix, 0) == 0) out.push_back(std::stod(l.substr(prefix.size())));
    return out;
}

TEST(SimReaderData, ChannelIsFlatBeforeItsOffsetThenRisesAndDecays) {
    // Channel 2 of four reports at k + 0.5 s; offset fmod(14, 13) * 9 + 20 = 29 s, peak
    // 1 + 3 * fmod(10, 7) / 7 at 30 s past it.
    SimReader sim(4);
    const auto values = trace(sim, 2, 150);
    ASSERT_EQ(values.size(), 150u);
    const double base = 22.0 + 0.4 + 0.05 * 2;
    const double peak = 1 + 3.0 * 3 / 7;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double t = static_cast<double>(k) + 0.5;
        const double s = (t - 29) / 30;
        // s * exp(1 - s) is 0 at s = 0 and reaches its maximum of 1 at s = 1, so the bump tops out
        // at `peak`, 30 s past the offset. Before the offset s is negative and the formula would
        // dip below the base, hence the explicit 0.
        const double bump = t <= 29 ? 0 : std::exp(1 - s) * s * peak;
        // Readings wobble around the curve, such as 22.5139 against 22.5 at 0.5 s, and 0.02 bounds
        // that wobble. The extra 1e-4 covers rounding to four decimals.
        EXPECT_NEAR(values[k], base + bump, 0.02 + 1e-4) << "at " << t;
    }
    // Index 58 is t = 58.5, half a second before the top at 59 s. By the last reading, t = 149.5,
    // s is about 4.02 and the bump has sunk to about a fifth of its peak, well under the 0.6
    // allowed.
    EXPECT_NEAR(values[58], base + peak, 0.03);
    EXPECT_LT(values.back(), base + peak * 0.6);
}

// The board line shares its channel's slot instead of taking one of its own: channel 1 still
// reports at 0.5 s. Neither command here produces a reply line.
TEST(SimReaderData, BoardTemperaturesFollowEachChannelWhileOn) {
    SimReader sim(2);
    sim.handle_command("ir boardtemp on");
    EXPECT_THAT(lines(sim.generate(0.05)),
                ElementsAre("0, 0, 22.4100, IR_AVG, ", "0, 0, 23.5000, IR_SMD_BDTMP,"));
    EXPECT_TRUE(sim.board_temps());
    sim.handle_command("ir boardtemp maybe");  // any word but "on" means off, silently
    EXPECT_THAT(lines(sim.generate(0.5)), ElementsAre("0, 1, 22.4387, IR_AVG, "));
}

TEST(SimReaderData, SetPointDrivesTheBlockOnlyWithBlockControl) {
    SimReader sim(0, true);
    sim.handle_command("temp set 40");
    EXPECT_EQ(sim.set_point(), 40.0);
    double last = 0;
    for (int i = 0; i < 200; ++i)
        for (const auto& l : lines(sim.generate(1))) last = std::stod(l.substr(l.find(',', 3) + 1));
    EXPECT_NEAR(last, 40, 0.5);

    sim.handle_command("settemp -1");
    // A negative temperature switches the set point off. The reader sends nothing about it, and
    // generate(0) below finds no slot due either.
    EXPECT_EQ(sim.set_point(), std::nullopt);
    EXPECT_THAT(lines(sim.generate(0)), IsEmpty());

    SimReader plain = started(4);
    EXPECT_THAT(ask(plain, "temp set 40"), ElementsAre("! Unknown command: temp set 40"));
    EXPECT_EQ(plain.set_point(), std::nullopt);
}

TEST(SimReaderData, SetPointTexts) {
    struct Case {
        const char* command;
        std::optional<double> set_point;
    };
    // The whole text must be a finite decimal number that is not below zero; anything else leaves
    // no set point. The sign is judged after rounding: -1e-400 becomes -0.0, which is not less
    // than zero and compares equal to the 0.0 expected, while -1 clears.
    const Case cases[] = {
        {"temp set 37.5", 37.5},
        {"settemp +12.5", 12.5},
        {"settemp .5", 0.5},
        {"settemp 4e1", 40.0},
        {"settemp 0", 0.0},
        {"settemp 1e-400", 0.0},  // rounds to zero, which is a set point
        {"settemp -1", std::nullopt},
        {"settemp -1e-400", 0.0},
        {"settemp warm", std::nullopt},
        {"settemp 12C", std::nullopt},
        {"settemp +-1", std::nullopt},
        {"settemp 0x10", std::nullopt},
        {"settemp inf", std::nullopt},
        {"settemp nan", std::nullopt},
        {"settemp 1e400", std::nullopt},  // rounds to infinity
    };
    for (const auto& c : cases) {
        SimReader sim = started(0, true);
        sim.handle_command("settemp 30");  // an earlier set point that a bad text clears
        sim.handle_command(c.command);
        EXPECT_EQ(sim.set_point(), c.set_point) << c.command;
        // The raw text is compared, so this also shows that no data line slipped in: started() has
        // already used up the block's slot at 0.
        EXPECT_EQ(sim.generate(0), "") << c.command << ": no reply";
    }
}

TEST(SimReaderData, NoChannelsAndNoBlockEmitsNothing) {
    SimReader sim(0);
    EXPECT_EQ(sim.generate(5), "");
    EXPECT_DOUBLE_EQ(sim.clock(), 5);
}

// An empty reply list means the command is accepted in silence.
struct CommandCase {
    const char* command;
    std::vector<std::string> reply;
};

TEST(SimReaderCommands, RepliesAsAReader) {
    // Words may be separated by runs of blanks, tabs and Unicode spaces such as U+00A0 and U+3000,
    // but keywords must match in case. An unknown command is echoed byte for byte, including
    // blanks and bytes that are not UTF-8. Upload sizes are 64-bit unsigned with an optional plus
    // sign; -12 and 18446744073709551616, which is 2^64, are both taken as 0.
    const CommandCase cases[] = {
        {"ir mode medical", {"# IR mode set to medical - re-initializing sensors"}},
        {"ir mode extended", {"# IR mode set to extended - re-initializing sensors"}},
        {"ir mode  \t medical", {"# IR mode set to medical - re-initializing sensors"}},
        {"ir\u00A0mode\u3000medical", {"# IR mode set to medical - re-initializing sensors"}},
        {"ir mode Medical", {"! Unknown command: ir mode Medical"}},
        {"ir mode", {"! Unknown command: ir mode"}},
        {"ir boardtemp", {"! Unknown command: ir boardtemp"}},
        {"ir boardtemp on", {}},
        {"sensor name", {"# Sensor name saved"}},
        {"sensor name Bench 2", {"# Sensor name saved"}},
        {"setname", {"# Sensor name saved"}},
        {"ota begin 12 abc", {"# OTA: ready 12"}},
        {"otabegin +12 abc", {"# OTA: ready 12"}},
        {"ota begin -12 abc", {"# OTA: ready 0"}},
        {"ota begin 18446744073709551616 abc", {"# OTA: ready 0"}},
        {"ota begin 12", {"! Unknown command: ota begin 12"}},
        {"ota data QUJD", {"! OTA: not started"}},
        {"otadata QUJD", {"! OTA: not started"}},
        {"ota end", {"! OTA: not started"}},
        {"otaend", {"! OTA: not started"}},
        {"ota abort", {"# OTA: aborted"}},
        {"otaabort", {"# OTA: aborted"}},
        {"configjson now", {"! Unknown command: configjson now"}},
        {"CONFIGJSON", {"! Unknown command: CONFIGJSON"}},
        {"", {"! Unknown command: "}},
        {"   ", {"! Unknown command:    "}},
        {"led 1 255", {"! Unknown command: led 1 255"}},
        {"allled 10", {"! Unknown command: allled 10"}},
        {"irsensortmp 1", {"! Unknown command: irsensortmp 1"}},
        {"\xff\xfe", {"! Unknown command: \xff\xfe"}},
    };
    for (const auto& c : cases) {
        // A new reader for each case keeps state from leaking: an upload opened by "ota begin 12
        // abc" would otherwise change the "not started" replies expected further down.
        SimReader sim = started(4);
        EXPECT_EQ(ask(sim, c.command), c.reply) << "command: " << c.command;
    }
}

TEST(SimReaderCommands, ModeAndBoardTemperatureStick) {
    SimReader sim = started(1);
    sim.handle_command("ir mode medical");
    sim.handle_command("ir boardtemp on");
    (void)sim.generate(0);
    // The generate(0) above has already collected the reply to "ir mode medical". Left in the
    // queue, it would come ahead of the info fragments below and break info_of(), which expects
    // '>' at the front of each line.
    EXPECT_EQ(sim.ir_mode(), "medical");
    EXPECT_TRUE(sim.board_temps());
    EXPECT_EQ(info_of(ask(sim, "configjson"))["ir_mode"], "medical");
}

// Encodes with padding, which the reader requires. "x" is 0x78; shifted left by 16 its top six
// bits are 30, giving 'e', and the next six are 0, giving 'A', so the result is "eA==".
std::string b64(std::string_view bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes. The
    // casts to unsigned char stop bytes from 0x80 up being sign-extended into their neighbours'
    // bits.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
    }
    // The loop leaves zero, one or two bytes. v has at most 24 bits, so v >> 18 stays within 63
    // without a mask.
    if (bytes.size() - i == 1) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += abc[v >> 18], out += abc[(v >> 12) & 63], out += "==";
    } else if (bytes.size() - i == 2) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63], out += '=';
    }
    return out;
}

// "hello firmware": 14 bytes.
constexpr const char* kImageMd5 = "5d99b396caab4bfae4e25207b62b30e2";

TEST(SimReaderUpload, MatchingImageReboots) {
    SimReader sim = started(4);
    EXPECT_THAT(ask(sim, fmt::format("ota begin 14 {}", kImageMd5)),
                ElementsAre("# OTA: ready 14"));
    // An ack gives the decoded bytes held so far and the size announced by begin. Data that cannot
    // be decoded gets an ack with an unchanged count, not an error, so the sender has to compare
    // the counts.
    EXPECT_THAT(ask(sim, "ota data " + b64("hello ")), ElementsAre("# OTA: ack 6/14"));
    EXPECT_THAT(ask(sim, "ota data !!!!"),
                ElementsAre("# OTA: ack 6/14"));  // not Base64: nothing added
    EXPECT_THAT(ask(sim, "ota data aGk"), ElementsAre("# OTA: ack 6/14"));  // padding missing
    EXPECT_THAT(ask(sim, "ota data " + b64("firmware")), ElementsAre("# OTA: ack 14/14"));
    EXPECT_THAT(ask(sim, "ota end"), ElementsAre("# OTA: success, rebooting"));
    EXPECT_TRUE(sim.rebooted());
    EXPECT_FALSE(sim.uploading());
    EXPECT_EQ(info_of(ask(sim, "configjson"))["firmware_version"], "new");
}

TEST(SimReaderUpload, JoinedDialectWorksToo) {
    SimReader sim = started(4);
    EXPECT_THAT(ask(sim, fmt::format("otabegin 14 {}", kImageMd5)), ElementsAre("# OTA: ready 14"));
    EXPECT_THAT(ask(sim, "otadata " + b64("hello firmware")), ElementsAre("# OTA: ack 14/14"));
    EXPECT_THAT(ask(sim, "otaend"), ElementsAre("# OTA: success, rebooting"));
}

// `data` holds the plain image bytes; the test encodes them before sending.
struct FailCase {
    const char* what;
    std::string begin;
    std::string data;
};

TEST(SimReaderUpload, MismatchFailsVerificationAndEndsTheUpload) {
    // Size and checksum are judged at "ota end", so too much data is still taken in before it
    // fails. The checksum is compared as text, which is why capitals do not match. "14k" opens an
    // upload, but not one of 14 bytes, or this image would pass.
    const FailCase cases[] = {
        {"short image", fmt::format("ota begin 14 {}", kImageMd5), "hello"},
        {"long image", fmt::format("ota begin 14 {}", kImageMd5), "hello firmware!"},
        {"other md5", "ota begin 14 00000000000000000000000000000000", "hello firmware"},
        {"md5 in capitals", "ota begin 14 5D99B396CAAB4BFAE4E25207B62B30E2", "hello firmware"},
        {"size unreadable", fmt::format("ota begin 14k {}", kImageMd5), "hello firmware"},
    };
    for (const auto& c : cases) {
        SimReader sim = started(4);
        sim.handle_command(c.begin);
        sim.handle_command("ota data " + b64(c.data));
        (void)sim.generate(0);
        EXPECT_THAT(ask(sim, "ota end"), ElementsAre("! OTA: verification failed")) << c.what;
        EXPECT_FALSE(sim.uploading()) << c.what;
        EXPECT_EQ(sim.firmware_version(), "1.2.2") << c.what;
        // The second end shows that a failed check closes the upload: a retry has to start again
        // from begin.
        EXPECT_THAT(ask(sim, "ota end"), ElementsAre("! OTA: not started")) << c.what;
    }
}

// An upload announced as 0 bytes is complete without any data command. The reply to begin was not
// collected earlier, so it arrives together with the one to end.
TEST(SimReaderUpload, EmptyImageWithItsMd5Succeeds) {
    SimReader sim = started(4);
    sim.handle_command("ota begin 0 d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_THAT(ask(sim, "ota end"), ElementsAre("# OTA: ready 0", "# OTA: success, rebooting"));
}

TEST(SimReaderUpload, AbortDropsTheUploadAndANewBeginRestarts) {
    SimReader sim = started(4);
    sim.handle_command(fmt::format("ota begin 14 {}", kImageMd5));
    sim.handle_command("ota data " + b64("hello "));
    sim.handle_command("otaabort");
    EXPECT_THAT(
        ask(sim, "otadata " + b64("x")),
        ElementsAre("# OTA: ready 14", "# OTA: ack 6/14", "# OTA: aborted", "! OTA: not started"));
    sim.handle_command(fmt::format("ota begin 14 {}", kImageMd5));
    sim.handle_command("ota data " + b64("hello "));
    sim.handle_command(fmt::format("ota begin 14 {}", kImageMd5));  // replaces the first
    // The second begin starts the count again; had the first six bytes been kept, the ack would
    // read 20/14.
    EXPECT_THAT(
        ask(sim, "ota data " + b64("hello firmware")),
        ElementsAre("# OTA: ready 14", "# OTA: ack 6/14", "# OTA: ready 14", "# OTA: ack 14/14"));
}

// Slots that pass during an upload are dropped, not caught up on afterwards. Those from 0 to 2 s
// produce no line, and after the abort the quarter second to 2.25 brings a single reading.
TEST(SimReaderUpload, DataPausesWhileUploadingButTheClockRuns) {
    SimReader sim(4);
    sim.handle_command("ota begin 1 x");
    EXPECT_THAT(lines(sim.generate(2)), ElementsAre("# OTA: ready 1"));
    sim.handle_command("ota abort");
    // The slot did not move: channel 0 comes next, at the first slot after the clock.
    EXPECT_THAT(lines(sim.generate(0.25)),
                ElementsAre("# OTA: aborted", "0, 0, 22.4100, IR_AVG, "));
    EXPECT_DOUBLE_EQ(sim.clock(), 2.25);
}

// The accepted range is 1 to 99 inclusive, and errors come back as text in the result. SimReader
// itself can be built with 0 channels, as tests above do, so this check is separate from the
// constructor. Channels are numbered from 0, so 99 of them end at 98 and do not collide with the
// block's 99. UINT64_MAX guards against narrowing, which could turn it into -1.
TEST(SimChannels, SettingsThatCannotDriveASimulatorAreRefused) {
    EXPECT_EQ(checked_sim_channels(1).value_or(0), 1u);
    EXPECT_EQ(checked_sim_channels(4).value_or(0), 4u);
    EXPECT_EQ(checked_sim_channels(99).value_or(0), 99u);
    EXPECT_EQ(checked_sim_channels(0).error(), "a simulator needs at least one channel");
    EXPECT_EQ(checked_sim_channels(100).error(), "a simulator has at most 99 channels");
    EXPECT_EQ(checked_sim_channels(UINT64_MAX).error(), "a simulator has at most 99 channels");
}

}  // namespace
}  // namespace korvi
