#include "korvi/protocol/reader_commands.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

constexpr auto spaced = CommandDialect::spaced;
constexpr auto joined = CommandDialect::joined;

TEST(ReaderCommands, BothDialects) {
    struct Case {
        std::string built;
        const char* text;
    };
    const Case cases[] = {
        {board_temps_command(spaced, true), "ir boardtemp on"},
        {board_temps_command(spaced, false), "ir boardtemp off"},
        {board_temps_command(joined, true), "irsensortmp 1"},
        {board_temps_command(joined, false), "irsensortmp -1"},
        {sensor_name_command(spaced, "Bench 2"), "sensor name Bench 2"},
        {sensor_name_command(joined, "Bench 2"), "setname Bench 2"},
        {temp_set_command(spaced, 37.0), "temp set 37.0"},
        {temp_set_command(joined, 36.96), "settemp 37.0"},
        {temp_set_command(spaced, 4.25), "temp set 4.2"},
        {temp_set_command(joined, -2.5), "settemp -2.5"},
        {temp_set_command(spaced, std::nullopt), "temp set -1"},
        {temp_set_command(joined, std::nullopt), "settemp -1"},
        {ota_begin_command(spaced, 4096, "0f343b0931126a20f133d67c2b018a3b"),
         "ota begin 4096 0f343b0931126a20f133d67c2b018a3b"},
        {ota_begin_command(joined, 0, "d41d8cd98f00b204e9800998ecf8427e"),
         "otabegin 0 d41d8cd98f00b204e9800998ecf8427e"},
        {ota_data_command(spaced, "AAEC"), "ota data AAEC"},
        {ota_data_command(joined, "AAEC"), "otadata AAEC"},
        {ota_end_command(spaced), "ota end"},
        {ota_end_command(joined), "otaend"},
        {ota_abort_command(spaced), "ota abort"},
        {ota_abort_command(joined), "otaabort"},
        {std::string(kConfigJsonCommand), "configjson"},
        {led_command(17, 255), "led 17 255"},
        {all_led_command(0), "allled 0"},
        {ir_mode_command(IrMode::medical), "ir mode medical"},
        {ir_mode_command(IrMode::extended), "ir mode extended"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.text);
}

TEST(ReaderCommands, NameCannotEndTheCommandEarly) {
    EXPECT_EQ(sensor_name_command(spaced, "a\nota abort"), "sensor name a ota abort");
    EXPECT_EQ(sensor_name_command(joined, "a\r\nb"), "setname a  b");
    EXPECT_EQ(sensor_name_command(joined, "Bänk “2”"), "setname Bänk “2”");
}

TEST(ReaderCommands, IrModeWords) {
    EXPECT_EQ(parse_ir_mode("medical"), IrMode::medical);
    EXPECT_EQ(parse_ir_mode("extended"), IrMode::extended);
    for (const char* word : {"Medical", "EXTENDED", " medical", "", "ext"})
        EXPECT_EQ(parse_ir_mode(word), std::nullopt) << word;
    EXPECT_EQ(ir_mode_name(IrMode::extended), "extended");
}

TEST(ReaderCommands, FirmwareThreshold) {
    struct Case {
        std::optional<std::string_view> version;
        bool at_least;
    };
    const Case cases[] = {
        {"1.2.0", true},
        {"1.2.0-rc.1", true},
        {"v1.2.0", true},
        {"1.10", true},
        {"2", true},
        {"1.3.0", true},
        {"1.2", false},
        {"1.1.9", false},
        {"0.9", false},
        {"", false},
        {"beta", false},
        {std::nullopt, false},
        {"99999999999999999999999.1", false},  // the huge run is skipped: 1 alone
        {"1_2_0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firmware_at_least_1_2_0(c.version), c.at_least) << c.version.value_or("(none)");
}

TEST(IrModeStatus, TheModeInForceElseSetElseSaved) {
    struct Case {
        const char* line;
        std::optional<IrModeStatus> status;
    };
    const Case cases[] = {
        {"# IR mode: saved=medical, now=extended", IrModeStatus{IrMode::extended}},
        {"# IR mode set to extended - re-initializing sensors", IrModeStatus{IrMode::extended}},
        {"# IR mode: saved=extended", IrModeStatus{IrMode::extended}},
        {"# IR mode: medical", IrModeStatus{IrMode::medical}},
        {"# IR mode: turbo", IrModeStatus{}},
        {"# IR mode", IrModeStatus{}},
        {"# LED mode: medical", std::nullopt},
        {"IR mode: medical", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ir_mode_status(c.line), c.status) << c.line;
}

}  // namespace
}  // namespace korvi
