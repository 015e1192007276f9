/*
 * Imitates a reader's line-based conversation: commands go in through handle_command, and generate
 * moves a simulated clock forward and hands back the text produced meanwhile. Replies and readings
 * both go through reply into output_, so they leave in the order they arose. Each channel, and the
 * block sensor when there is one, gets one turn per simulated second. An open firmware upload
 * silences the readings until it is ended or aborted.
 */
#include "korvi/sim/sim_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvi/common/number.hpp"
#include "korvi/protocol/firmware.hpp"

#include "sim/text.hpp"

namespace korvi {
namespace {

constexpr double kRoomTemp = 22.0;
constexpr double kBoardOffset = 1.5;

std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// An unsigned decimal as a reader reads it: optional "+", digits only, fits 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "12x", where from_chars stops after 12 without an error; overflow
    // shows in ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_double(std::string_view text) {
    return parse_number(text);
}

}  // namespace

SimReader::SimReader(std::uint64_t channel_count, bool block_control)
    : channels_(channel_count),
      block_control_(block_control),
      device_id_(fmt::format("SIM{:02}-0001", channel_count)) {}

std::optional<double> SimReader::set_point() const {
    if (!set_point_present_) return std::nullopt;
    return set_point_;
}

void SimReader::reply(std::string_view line) {
    output_ += line;
    output_ += '\n';
}

void SimReader::handle_command(std::string_view line) {
    const std::vector<std::string_view> w = split_words(line);
    const std::size_t n = w.size();
    auto is = [&](std::size_t i, std::string_view word) { return i < n && w[i] == word; };

    if (n == 1 && is(0, "configjson")) {
        queue_info();
    } else if (n == 3 && is(0, "ir") && is(1, "mode") && (is(2, "extended") || is(2, "medical"))) {
        ir_mode_ = std::string(w[2]);
        reply(fmt::format("# IR mode set to {} - re-initializing sensors", ir_mode_));
    } else if (n == 3 && is(0, "ir") && is(1, "boardtemp")) {
        board_temps_ = w[2] == "on";
    } else if (block_control_ &&
               ((n == 3 && is(0, "temp") && is(1, "set")) || (n == 2 && is(0, "settemp")))) {
        // A set point that is not a finite number would leave the block unreadable for good.
        const auto value = parse_double(w[n - 1]);
        // Unreadable, negative or non-finite values clear the set point, so "temp set off" sends
        // the block back towards room temperature. set_point_ may still take an odd number, but
        // its readers look at the flag first.
        set_point_present_ = value && std::isfinite(*value) && *value >= 0;
        if (value) set_point_ = *value;
    } else if ((n >= 2 && is(0, "sensor") && is(1, "name")) || is(0, "setname")) {
        reply("# Sensor name saved");
    } else if ((n == 4 && is(0, "ota") && is(1, "begin")) || (n == 3 && is(0, "otabegin"))) {
        // A new begin replaces any upload already under way. A size that cannot be read counts as
        // 0, which only an empty image can match at the end.
        Upload upload;
        upload.md5 = std::string(w[n - 1]);
        upload.expected = parse_unsigned(w[n - 2]).value_or(0);
        reply(fmt::format("# OTA: ready {}", upload.expected));
        upload_ = std::move(upload);
    } else if ((n == 3 && is(0, "ota") && is(1, "data")) || (n == 2 && is(0, "otadata"))) {
        if (!upload_) {
            reply("! OTA: not started");
        } else {
            // A chunk that is not valid Base64 adds nothing, so the sender sees an unchanged byte
            // count in the acknowledgement, such as 512/2048.
            if (auto bytes = base64_decode(w[n - 1])) upload_->image += *bytes;
            reply(fmt::format("# OTA: ack {}/{}", upload_->image.size(), upload_->expected));
        }
    } else if ((n == 2 && is(0, "ota") && is(1, "end")) || (n == 1 && is(0, "otaend"))) {
        finish_upload();
    } else if ((n == 2 && is(0, "ota") && is(1, "abort")) || (n == 1 && is(0, "otaabort"))) {
        upload_.reset();
        reply("# OTA: aborted");
    } else {
        reply(fmt::format("! Unknown command: {}", line));
    }
}

void SimReader::finish_upload() {
    if (!upload_) {
        reply("! OTA: not started");
        return;
    }
    // Taking the upload out first ends it on success and failure alike, so readings resume and a
    // failed transfer must start again with begin.
    const Upload upload = std::move(*upload_);
    upload_.reset();
    const std::span image(reinterpret_cast<const std::uint8_t*>(upload.image.data()),
                          upload.image.size());
    // The hashes are compared as text, so the letter case of the sent one must match what md5_hex
    // yields.
    if (upload.image.size() == upload.expected && md5_hex(image) == upload.md5) {
        firmware_ = "new";
        rebooted_ = true;
        reply("# OTA: success, rebooting");
    } else {
        reply("! OTA: verification failed");
    }
}

void SimReader::queue_info() {
    // The lines starting with ">" are pieces of one JSON object, so each piece but the last must
    // end in a comma.
    reply(fmt::format(
        ">{{\"device_id\":{},\"sensor_name\":{},\"sensor_serial\":{},", json_text(device_id_),
        json_text(fmt::format("Simulated KORVI-{}", channels_)), json_text("SIM-SB-1")));
    reply(fmt::format(
        ">\"reader_type\":\"mlx_ir_smd\",\"has_peltier\":{},\"has_led\":false,\"legacy\":false,",
        block_control_ ? "true" : "false"));
    reply(fmt::format(">\"firmware_version\":{},\"firmware_variant\":{},\"ir_mode\":{},",
                      json_text(firmware_), json_text(block_control_ ? "ctrl_v1" : "ctrl_lite_v1"),
                      json_text(ir_mode_)));
    if (block_control_) reply(">\"peltier\":{\"temp_min\":15,\"temp_max\":45},");
    std::string channels = ">\"channels\":[";
    for (std::uint64_t i = 0; i < channels_; ++i) {
        if (i > 0) channels += ',';
        channels += fmt::format("{{\"ir_address\":\"0x{:02X}\"}}", i + 16);
    }
    if (block_control_) {
        if (channels_ > 0) channels += ',';
        channels += "{\"block_sensor\":true,\"block_ref_index\":0}";
    }
    channels += "]}";
    reply(channels);
}

double SimReader::next_noise() {
    // A linear congruential step, so the same starting state repeats the same readings. With 32
    // bits of state the shift leaves 24, and the scaling maps them onto -1 up to just below 1.
    noise_ = noise_ * 1664525u + 1013904223u;
    return static_cast<double>(noise_ >> 8) * std::ldexp(1.0, -23) - 1.0;
}

void SimReader::emit_slot() {
    const std::uint64_t slots = channels_ + (block_control_ ? 1 : 0);
    const std::uint64_t e = slot_;
    // Needs at least one slot, which generate checks before calling; a modulo by zero is
    // undefined.
    slot_ = (e + 1) % slots;
    const double r = next_noise();
    if (e == channels_) {
        const double target = set_point_present_ ? set_point_ : kRoomTemp;
        // The block closes 2% of the gap per turn: at 22 with a target of 42 it moves to 22.4.
        block_temp_ += (target - block_temp_) * 0.02;
        reply(fmt::format("0, 99, {:.4f}, BLOCKREF00", block_temp_ + 0.1 * r));
        return;
    }
    const double de = static_cast<double>(e);
    // Spreads the channels out in time: channel 0 starts rising at 20 s, channel 1 at 83 s and
    // channel 2 at 29 s.
    const double offset = std::fmod(7 * de, 13) * 9 + 20;
    const double s = (clock_ - offset) / 30;
    // s * exp(1 - s) peaks at 1 when s is 1, 30 s after the offset; the last factor varies the
    // height, 1 for channel 0 and about 3.14 for channel 1.
    const double bump =
        clock_ - offset <= 0 ? 0 : std::exp(1 - s) * s * (1 + 3 * std::fmod(5 * de, 7) / 7);
    const double value = block_temp_ + 0.4 + 0.05 * std::fmod(de, 12) + bump + 0.02 * r;
    reply(fmt::format("0, {}, {:.4f}, IR_AVG, ", e, value));
    if (board_temps_)
        reply(fmt::format("0, {}, {:.4f}, IR_SMD_BDTMP,", e, block_temp_ + kBoardOffset));
}

std::string SimReader::generate(double dt) {
    const double until = clock_ + dt;
    const std::uint64_t slots = channels_ + (block_control_ ? 1 : 0);
    // Without a slot there is nothing to emit; the clock still runs.
    if (slots > 0) {
        const double step = 1.0 / static_cast<double>(slots);
        while (next_emission_ <= until) {
            clock_ = next_emission_;
            // Time moves on during an upload, so no backlog of readings bursts out afterwards.
            if (!upload_) emit_slot();
            next_emission_ += step;
        }
    }
    clock_ = until;
    return std::exchange(output_, std::string());
}

Result<std::uint64_t> checked_sim_channels(std::uint64_t setting) {
    if (setting == 0) return error("a simulator needs at least one channel");
    if (setting > kMaxSimChannels)
        return error(fmt::format("a simulator has at most {} channels", kMaxSimChannels));
    return setting;
}

}  // namespace korvi
