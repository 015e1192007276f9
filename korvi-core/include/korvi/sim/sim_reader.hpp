// An in-memory reader that speaks the line protocol: commands in, reply and data lines out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvi/common/result.hpp"

namespace korvi {

// The simulated reader behind a simulator link. Pure: time comes in as the step given to
// `generate`, nothing is read or written outside the object.
//
// Every slot of a cycle is one channel (plus the block reference when the block is
// controlled); a cycle takes one simulated second, so each channel reports once a second.
class SimReader {
  public:
    // The firmware a fresh simulator reports; it becomes "new" after an accepted upload.
    static constexpr std::string_view kInitialFirmware = "1.2.2";

    explicit SimReader(std::uint64_t channel_count, bool block_control = false);

    // Interprets one command line (without its line end) and queues the reply, if any.
    void handle_command(std::string_view line);

    // Advances the simulated clock by `dt` seconds, queues the data lines that fall due and
    // hands out everything queued since the last call, replies first.
    std::string generate(double dt);

    // Ends an upload: checks size and MD5 and queues the verdict.
    void finish_upload();

    std::uint64_t channel_count() const { return channels_; }
    const std::string& device_id() const { return device_id_; }
    const std::string& firmware_version() const { return firmware_; }
    const std::string& ir_mode() const { return ir_mode_; }
    bool board_temps() const { return board_temps_; }
    bool uploading() const { return upload_.has_value(); }
    bool rebooted() const { return rebooted_; }
    std::optional<double> set_point() const;
    double clock() const { return clock_; }

  private:
    struct Upload {
        std::string md5;
        std::string image;
        std::uint64_t expected = 0;
    };

    void reply(std::string_view line);
    void queue_info();
    void emit_slot();
    double next_noise();

    std::uint64_t channels_;
    bool block_control_;
    std::string device_id_;
    std::string output_;
    std::string firmware_{kInitialFirmware};
    std::optional<Upload> upload_;
    std::string ir_mode_ = "extended";
    bool set_point_present_ = false;
    double set_point_ = 0;
    double clock_ = 0;
    double next_emission_ = 0;
    std::uint64_t slot_ = 0;
    double block_temp_ = 22.0;
    std::uint32_t noise_ = 0x2F6E2B1D;
    bool board_temps_ = false;
    bool rebooted_ = false;
};

// The channel count a simulator can stand in for: 1 to 99, the channel numbers a data line
// may carry. Anything else (0 leaves a cycle without slots) is refused with the reason.
inline constexpr std::uint64_t kMaxSimChannels = 99;
inline constexpr std::uint64_t kDefaultSimChannels = 4;
Result<std::uint64_t> checked_sim_channels(std::uint64_t setting);

}  // namespace korvi
