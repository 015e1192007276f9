// Settings of the connected reader: block temperature control, infrared board temperatures,
// the infrared measurement mode and the reader's name. Each stores the session's side, sends
// the matching line when the reader is ours to command and says what it did; none waits for
// the reader's answer. A reader that configures gets the stored settings again.
#pragma once

#include <optional>
#include <string>

#include <korvi/engine/session_context.hpp>
#include <korvi/protocol/link_types.hpp>
#include <korvi/protocol/reader_info.hpp>
#include <korvi/protocol/reader_line.hpp>

namespace korvi {

// Block temperature control and board temperatures as the user set them.
struct TemperatureControl {
    bool enabled = false;
    double target = 22.0;
    bool board_temps = false;
};

class ReaderSettings {
  public:
    // `info` is the connected reader's record, absent before one arrived; it picks the
    // dialect of the lines.
    void set_temp_control(bool enabled, double target, const ReaderInfo* info, SessionContext& ctx);
    void set_board_temps(bool enabled, const ReaderInfo* info, SessionContext& ctx);
    // Only an infrared SMD reader that reported its mode switches; `link` is the link of a
    // reader that is ours to command.
    void set_ir_mode(IrMode mode, const ReaderInfo* info, std::optional<LinkId> link,
                     SessionContext& ctx);
    // The name the reader is to store; `info` and `identity` take it at once, as the reader
    // does not echo it.
    void rename_reader(const std::string& name, ReaderInfo* info,
                       std::optional<ReaderIdentity>& identity, std::optional<LinkId> link,
                       SessionContext& ctx);
    // A "# IR mode" status line; false when the line is another status line.
    bool on_ir_mode_line(const StatusLine& line, ReaderInfo* info, SessionContext& ctx);
    // The lines that give a reader that just configured the stored temperature settings.
    void restore(const ReaderInfo& info, SessionContext& ctx) const;

    const TemperatureControl& temperature() const { return temperature_; }
    std::optional<IrMode> requested_ir_mode() const { return requested_ir_mode_; }

  private:
    TemperatureControl temperature_;
    std::optional<IrMode> requested_ir_mode_;
};

}  // namespace korvi
