// The reader settings on their own: which stored settings a newly configured reader gets
// again, when an IR mode line changes the reader's mode, and what renaming sends. Commands
// through the engine are in readings_settings_test.cpp.
#include <korvi/engine/reader_settings.hpp>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <korvi/protocol/reader_commands.hpp>

#include "engine/support/recording_context.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingContext;

// Calls ReaderSettings directly, with a hand-built ReaderInfo and a RecordingContext that gathers
// the lines, effects and status text the settings produce. Restoring, IR mode reports, IR mode
// switches and renames are each driven by their own call, and the checks look at both the context
// and the ReaderInfo, which is changed in place through a pointer. Expected lines come from the
// protocol's command builders, so these tests fix which command goes out and in which dialect, not
// how it is spelled.
constexpr LinkId kLink = 3;

// The dialect is chosen through the firmware fields: with this variant and version the tests
// expect spaced commands, and with both left alone they expect joined ones.
ReaderInfo reader(ReaderType type, bool peltier, bool spaced) {
    ReaderInfo info;
    info.reader_type = type;
    info.has_peltier = peltier;
    if (spaced) {
        info.firmware_variant = "korvi_ir";
        info.firmware_version = "1.3.0";
    }
    return info;
}

TEST(ReaderSettingsRestore, SendsOnlyWhatTheReaderCanDoInItsOwnDialect) {
    ReaderSettings settings;
    RecordingContext setup;
    // Both settings are stored with no reader at hand. Whatever this produces lands in setup, so
    // the contexts used for restoring below start empty.
    settings.set_temp_control(true, 30.5, nullptr, setup);
    settings.set_board_temps(true, nullptr, setup);

    const auto temp = [](CommandDialect d) { return temp_set_command(d, 30.5); };
    const auto board = [](CommandDialect d) { return board_temps_command(d, true); };
    const auto joined = CommandDialect::joined;
    const auto spaced = CommandDialect::spaced;
    // A Peltier element decides the temperature line and an infrared type the board line. The
    // first reader has neither and gets nothing although both settings are on. Vectors compare in
    // order, so the last row also demands temperature before board temperatures.
    const struct {
        ReaderInfo info;
        std::vector<std::string> lines;
    } rows[] = {
        {reader(ReaderType::photodiode, false, true), {}},
        {reader(ReaderType::photodiode, true, true), {temp(spaced)}},
        {reader(ReaderType::mlx_ir, false, true), {board(spaced)}},
        {reader(ReaderType::mlx_ir_smd, true, false), {temp(joined), board(joined)}},
    };
    for (const auto& row : rows) {
        RecordingContext ctx;
        // One settings object serves every row, so restoring must not use up or alter what is
        // stored: the fourth reader still gets 30.5 and on.
        settings.restore(row.info, ctx);
        EXPECT_EQ(ctx.lines, row.lines);
        EXPECT_EQ(ctx.status, "") << "restoring says nothing of its own";
    }
}

TEST(ReaderSettingsRestore, ADisabledControlIsSentAsOff) {
    ReaderSettings settings;
    RecordingContext ctx;
    // Nothing was ever set here, yet both off commands go out: restoring states the off state
    // instead of leaving it unsaid.
    settings.restore(reader(ReaderType::mlx_ir, true, true), ctx);
    EXPECT_THAT(ctx.lines, ElementsAre(temp_set_command(CommandDialect::spaced, std::nullopt),
                                       board_temps_command(CommandDialect::spaced, false)));
    EXPECT_EQ(settings.temperature().target, 22.0) << "the default target";
}

TEST(ReaderSettingsIrMode, ALineChangesTheModeOnlyWhenItNamesANewOne) {
    ReaderSettings settings;
    ReaderInfo info = reader(ReaderType::mlx_ir_smd, false, true);
    info.ir_mode = IrMode::medical;

    RecordingContext ctx;
    // The result tells whether the line was an IR mode line, not whether the mode changed. The
    // unknown mode and the call without a reader below both return true.
    EXPECT_FALSE(settings.on_ir_mode_line({"# Sensors ready"}, &info, ctx));
    EXPECT_FALSE(ctx.changed);

    EXPECT_TRUE(settings.on_ir_mode_line({"# IR mode: turbo"}, &info, ctx));
    EXPECT_EQ(info.ir_mode, IrMode::medical) << "a mode it does not know changes nothing";

    EXPECT_TRUE(settings.on_ir_mode_line({"# IR mode: medical"}, &info, ctx));
    // The context is shared with the turbo line above, so an empty status here shows that neither
    // line announced anything.
    EXPECT_EQ(ctx.status, "") << "the mode it already had";

    // With both values on the line, now counts. Going by saved would give medical, the mode the
    // reader already has, and nothing would change.
    EXPECT_TRUE(settings.on_ir_mode_line({"# IR mode: saved=medical, now=extended"}, &info, ctx));
    EXPECT_EQ(info.ir_mode, IrMode::extended);
    EXPECT_EQ(ctx.status, "IR measurement mode is now High Accuracy.");

    RecordingContext no_reader;
    EXPECT_TRUE(settings.on_ir_mode_line({"# IR mode: medical"}, nullptr, no_reader));
    EXPECT_EQ(no_reader.status, "");
}

TEST(ReaderSettingsIrMode, SwitchesOnlyAnSmdReaderThatReportedAnotherMode) {
    ReaderInfo smd = reader(ReaderType::mlx_ir_smd, false, true);
    smd.ir_mode = IrMode::medical;
    // Copied before the mode is cleared, so the missing report is the only difference from smd.
    ReaderInfo unreported = smd;
    unreported.ir_mode.reset();
    ReaderInfo ir = reader(ReaderType::mlx_ir, false, true);
    ir.ir_mode = IrMode::medical;
    // Only the first row meets every condition: an SMD reader, a link, and a reported mode other
    // than the one asked for. Each later row breaks just one of them.
    const struct {
        const ReaderInfo* info;
        std::optional<LinkId> link;
        IrMode mode;
        bool sent;
    } rows[] = {
        {&smd, kLink, IrMode::extended, true},
        {&smd, kLink, IrMode::medical, false},
        {&smd, std::nullopt, IrMode::extended, false},
        {&unreported, kLink, IrMode::extended, false},
        {&ir, kLink, IrMode::extended, false},
        {nullptr, kLink, IrMode::extended, false},
    };
    for (const auto& row : rows) {
        // Fresh settings for each row, since a request remembered from the first row would make
        // the later has_value checks fail.
        ReaderSettings settings;
        RecordingContext ctx;
        settings.set_ir_mode(row.mode, row.info, row.link, ctx);
        EXPECT_EQ(ctx.all<effects::SendLine>().size(), row.sent ? 1u : 0u);
        EXPECT_EQ(settings.requested_ir_mode().has_value(), row.sent);
        if (row.sent) {
            EXPECT_EQ(ctx.all<effects::SendLine>()[0],
                      (effects::SendLine{ir_mode_command(IrMode::extended), kLink}));
            EXPECT_EQ(ctx.status, "Switching IR measurement mode to High Accuracy…");
        }
    }
}

TEST(ReaderSettingsRename, TrimsAndFlattensTheNameAndSkipsAnEmptyOne) {
    ReaderSettings settings;
    ReaderInfo info = reader(ReaderType::mlx_ir, false, true);
    // The identity has to hold a value, because the new name is read back from it as well as from
    // the ReaderInfo.
    std::optional<ReaderIdentity> identity = ReaderIdentity{};

    RecordingContext ctx;
    // Trimming leaves Bench, a tab and Reader; the tab then becomes a space, giving Bench Reader.
    settings.rename_reader("  Bench\tReader\n ", &info, identity, kLink, ctx);
    ASSERT_EQ(ctx.all<effects::SendLine>().size(), 1u);
    EXPECT_EQ(ctx.all<effects::SendLine>()[0].text,
              sensor_name_command(CommandDialect::spaced, "Bench Reader"));
    EXPECT_EQ(info.sensor_name, "Bench Reader");
    EXPECT_EQ(identity->name, "Bench Reader");
    EXPECT_EQ(ctx.status, "Renamed reader to “Bench Reader”");

    for (const char* blank : {"", "   ", "\t\n"}) {
        RecordingContext quiet;
        settings.rename_reader(blank, &info, identity, kLink, quiet);
        EXPECT_THAT(quiet.effects, IsEmpty()) << '"' << blank << '"';
    }
    RecordingContext unlinked;
    // Without a link the rename stops before touching the stored name, so no command goes out and
    // Other appears nowhere.
    settings.rename_reader("Other", &info, identity, std::nullopt, unlinked);
    EXPECT_THAT(unlinked.effects, IsEmpty());
    EXPECT_EQ(info.sensor_name, "Bench Reader") << "kept while the reader is not ours";
}

}  // namespace
}  // namespace korvi
