#include <korvi/engine/reader_settings.hpp>

#include <fmt/format.h>

#include <korvi/common/text.hpp>
#include <korvi/engine/format.hpp>
#include <korvi/protocol/reader_commands.hpp>

namespace korvi {

namespace {

CommandDialect dialect_of(const ReaderInfo* info) {
    return info ? ReaderInfo::speaks_spaced_commands(*info) : CommandDialect::joined;
}

std::string_view mode_title(IrMode mode) {
    return mode == IrMode::medical ? "High Precision" : "High Accuracy";
}

}  // namespace

void ReaderSettings::set_temp_control(bool enabled, double target, const ReaderInfo* info,
                                      SessionContext& ctx) {
    temperature_.enabled = enabled;
    temperature_.target = target;
    ctx.send_line(
        temp_set_command(dialect_of(info), enabled ? std::optional<double>(target) : std::nullopt));
    ctx.set_status(enabled ? fmt::format("Target temperature set to {:.1f}\u00B0C", target)
                           : std::string("Temperature control disabled"));
}

void ReaderSettings::set_board_temps(bool enabled, const ReaderInfo* info, SessionContext& ctx) {
    temperature_.board_temps = enabled;
    ctx.send_line(board_temps_command(dialect_of(info), enabled));
    ctx.set_status(enabled ? "IR sensor temps enabled" : "IR sensor temps disabled");
}

void ReaderSettings::set_ir_mode(IrMode mode, const ReaderInfo* info, std::optional<LinkId> link,
                                 SessionContext& ctx) {
    if (!info || info->reader_type != ReaderType::mlx_ir_smd || !info->ir_mode ||
        *info->ir_mode == mode || !link) {
        return;
    }
    ctx.set_status(fmt::format("Switching IR measurement mode to {}\u2026", mode_title(mode)));
    requested_ir_mode_ = mode;
    ctx.push_effect(effects::SendLine{ir_mode_command(mode), *link});
}

void ReaderSettings::rename_reader(const std::string& name, ReaderInfo* info,
                                   std::optional<ReaderIdentity>& identity,
                                   std::optional<LinkId> link, SessionContext& ctx) {
    const std::string normalized = controls_to_spaces(name);
    const std::string trimmed(text::trim_unicode(normalized));
    if (trimmed.empty() || !link) return;
    ctx.push_effect(effects::SendLine{sensor_name_command(dialect_of(info), trimmed), *link});
    if (info) info->sensor_name = trimmed;
    if (identity) identity->name = trimmed;  // the name the view shows
    ctx.set_status(fmt::format("Renamed reader to \u201C{}\u201D", trimmed));
}

bool ReaderSettings::on_ir_mode_line(const StatusLine& line, ReaderInfo* info,
                                     SessionContext& ctx) {
    const std::optional<IrModeStatus> status = ir_mode_status(line.text);
    if (!status) return false;
    const std::optional<IrMode> mode = status->mode;
    if (!mode || !info) return true;
    if (info->ir_mode != mode) {
        info->ir_mode = mode;
        ctx.set_status(fmt::format("IR measurement mode is now {}.", mode_title(*mode)));
    }
    ctx.mark_view_changed();
    return true;
}

// Only what the reader can do is sent: a reader without the feature answers
// "! Unknown command", which would show as a device error on every connection.
void ReaderSettings::restore(const ReaderInfo& info, SessionContext& ctx) const {
    const CommandDialect dialect = ReaderInfo::speaks_spaced_commands(info);
    if (info.has_peltier) {
        ctx.send_line(temp_set_command(dialect, temperature_.enabled
                                                    ? std::optional<double>(temperature_.target)
                                                    : std::nullopt));
    }
    if (info.reader_type != ReaderType::photodiode)
        ctx.send_line(board_temps_command(dialect, temperature_.board_temps));
}

}  // namespace korvi
