// Settings of the connected reader: block temperature control, infrared board temperatures,
// the infrared measurement mode and the reader's name. Each stores the engine's side, sends
// the matching line when a configured link is there and says what it did; none waits for
// the reader's answer.
#include <korvi/engine/engine.hpp>

#include <fmt/format.h>

#include <korvi/common/text.hpp>
#include <korvi/protocol/reader_commands.hpp>

namespace korvi {

namespace {

CommandDialect dialect_of(const std::optional<ReaderInfo>& info) {
    return info ? ReaderInfo::speaks_spaced_commands(*info) : CommandDialect::joined;
}

std::string_view mode_title(IrMode mode) {
    return mode == IrMode::medical ? "High Precision" : "High Accuracy";
}

}  // namespace

void Engine::set_temp_control(bool enabled, double target) {
    temperature_.enabled = enabled;
    temperature_.target = target;
    send_line(temp_set_command(dialect_of(reader_.info),
                               enabled ? std::optional<double>(target) : std::nullopt));
    set_status(enabled ? fmt::format("Target temperature set to {:.1f}\u00B0C", target)
                       : std::string("Temperature control disabled"));
}

void Engine::set_board_temps(bool enabled) {
    temperature_.board_temps = enabled;
    send_line(board_temps_command(dialect_of(reader_.info), enabled));
    if (enabled) {
        set_status("IR sensor temps enabled");
        return;
    }
    recording_.remove_board_channels();
    set_status("IR sensor temps disabled");
}

void Engine::set_ir_mode(IrMode mode) {
    if (!reader_.info || reader_.info->reader_type != ReaderType::mlx_ir_smd ||
        !reader_.info->ir_mode || *reader_.info->ir_mode == mode || !reader_commandable()) {
        return;
    }
    set_status(fmt::format("Switching IR measurement mode to {}\u2026", mode_title(mode)));
    requested_ir_mode_ = mode;
    push_effect(effects::SendLine{ir_mode_command(mode), connection_.state().link});
}

void Engine::rename_reader(const std::string& name) {
    const std::string normalized = controls_to_spaces(name);
    const std::string trimmed(text::trim_unicode(normalized));
    if (trimmed.empty() || !reader_commandable()) return;
    push_effect(effects::SendLine{sensor_name_command(dialect_of(reader_.info), trimmed),
                                  connection_.state().link});
    if (reader_.info) reader_.info->sensor_name = trimmed;
    if (reader_.identity) reader_.identity->name = trimmed;  // the name the view shows
    set_status(fmt::format("Renamed reader to \u201C{}\u201D", trimmed));
}

}  // namespace korvi
