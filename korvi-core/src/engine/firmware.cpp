// The firmware update flow: the offer from the download server's manifest, the image from a
// download or a file, the upload through `OtaUpload`, and the watchdog that ends an upload
// whose reader has gone quiet.
#include <korvi/engine/engine.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

namespace korvi {

namespace {

constexpr std::string_view kTitle = "Firmware Update";
constexpr std::string_view kNoDeviceTitle = "No Device Connected";
constexpr std::string_view kLostBeforeStart =
    "The connection was lost before the update could start.";
constexpr std::string_view kConnectFirst = "Connect a reader to update its firmware.";
constexpr std::string_view kAlreadyRunning = "A firmware update is already in progress.";
constexpr std::string_view kDownloading = "Downloading firmware…";
constexpr std::string_view kStarting = "Starting firmware update…";
constexpr std::string_view kUploading = "Uploading firmware…";
constexpr std::string_view kVerifying = "Verifying and rebooting…";
constexpr std::string_view kTimedOut = "Update timed out (no response from device).";
constexpr std::string_view kMayHaveWorked =
    "The reader didn't confirm the update. It may still have worked: {}";
constexpr std::string_view kReconnectAndCheck = "reconnect it and check its firmware version.";
constexpr std::string_view kLinkLostAfterEnd =
    "the connection was lost while it was restarting. Reconnect it and check its firmware version.";
constexpr std::string_view kLinkLostDuring = "the connection to the reader was lost";
constexpr std::string_view kChecksumMismatch = "the downloaded image doesn’t match its checksum";
constexpr std::string_view kFailed = "Firmware update failed: {}";
constexpr std::string_view kFailedBody = "The firmware couldn’t be updated: {}.";
constexpr std::string_view kSucceeded = "Firmware updated. The reader is restarting.";
constexpr std::string_view kSucceededBody =
    "The reader’s firmware was updated. It restarts now and reconnects by itself.";
constexpr std::string_view kCancelled = "Firmware update cancelled.";

std::uint32_t clamp_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<FirmwareProgressView> firmware_progress(const FirmwareState& state) {
    if (!state.update) return std::nullopt;
    const FirmwareUpdate& u = *state.update;
    switch (u.phase) {
        case FirmwareUpdate::Phase::downloading:
            return FirmwareProgressView{std::string(kDownloading), clamp_u32(u.downloaded),
                                        clamp_u32(u.expected)};
        case FirmwareUpdate::Phase::reading:
            return FirmwareProgressView{std::string(kStarting), 0, 0};
        case FirmwareUpdate::Phase::uploading:
            break;
    }
    const OtaUpload& up = *u.upload;
    if (up.position() == 0 && !up.done()) return FirmwareProgressView{std::string(kStarting), 0, 0};
    return FirmwareProgressView{std::string(up.done() ? kVerifying : kUploading),
                                clamp_u32(up.acked()), clamp_u32(up.size())};
}

std::string Engine::firmware_target() const {
    if (reader_.info) return reader_.info->sensor_name;
    return reader_label();
}

void Engine::request_firmware_manifest() {
    if (!reader_.info) return;
    const ReaderInfo& info = *reader_.info;
    std::string variant;
    if (info.firmware_variant && !info.firmware_variant->empty() &&
        *info.firmware_variant != "unknown") {
        variant = *info.firmware_variant;
    } else {
        variant = std::string(info.has_peltier ? kFirmwareVariantWithBlock : kFirmwareVariantLite);
    }
    firmware_.variant = variant;
    firmware_.offer.reset();
    push_effect(effects::FetchFirmwareManifest{firmware_target(), std::move(variant)});
}

void Engine::on_firmware_manifest(const events::FirmwareManifest& reply) {
    if (!reply.outcome) {
        // A background check: nobody asked, so nobody is bothered with it.
        std::fprintf(stderr, "Could not fetch the firmware manifest: %s\n",
                     reply.outcome.error().c_str());
        return;
    }
    // The answer belongs to a reader that has gone meanwhile.
    if (!reader_configured() || !reader_.info || reply.reader != firmware_target()) return;
    if (!firmware_.variant) return;
    std::optional<FirmwareManifest> manifest =
        FirmwareManifest::parse(reply.outcome.value(), *firmware_.variant);
    if (!manifest) return;
    const std::optional<std::string>& installed = reader_.info->firmware_version;
    if (!firmware_version_newer(manifest->version, installed.value_or(""))) return;
    firmware_.offer = FirmwareOffer{*manifest, reply.reader};
    if (prompts_.holds(PromptKind::firmware_update)) return;
    open_prompt(
        prompts::FirmwareUpdate{reply.reader, installed, manifest->version, manifest->notes});
}

void Engine::accept_firmware_offer() {
    if (!reader_configured() || !firmware_.offer) {
        open_prompt(prompts::Message{std::string(kNoDeviceTitle), std::string(kLostBeforeStart)});
        return;
    }
    if (firmware_.update) {
        set_status(std::string(kAlreadyRunning));
        return;
    }
    FirmwareUpdate u;
    u.phase = FirmwareUpdate::Phase::downloading;
    u.request = ++firmware_.requests;
    u.link = connection_.state().link;
    u.target = firmware_.offer->reader;
    firmware_.update = std::move(u);
    set_status(std::string(kDownloading));
    push_effect(
        effects::DownloadFirmware{firmware_.offer->manifest.url, firmware_.update->request});
}

void Engine::update_firmware_file(const std::string& path) {
    if (path.empty() || !reader_configured()) {
        open_prompt(prompts::Message{std::string(kNoDeviceTitle), std::string(kConnectFirst)});
        return;
    }
    if (firmware_.update) {
        set_status(std::string(kAlreadyRunning));
        return;
    }
    FirmwareUpdate u;
    u.phase = FirmwareUpdate::Phase::reading;
    u.request = ++firmware_.requests;
    u.link = connection_.state().link;
    u.target = firmware_target();
    firmware_.update = std::move(u);
    set_status(std::string(kStarting));
    push_effect(effects::ReadFirmwareFile{path, firmware_.update->request});
}

void Engine::on_firmware_progress(const events::FirmwareProgress& progress) {
    if (!firmware_.update || firmware_.update->phase != FirmwareUpdate::Phase::downloading ||
        firmware_.update->request != progress.request) {
        return;
    }
    firmware_.update->downloaded = progress.done;
    firmware_.update->expected = progress.total;
    view_changed_ = true;
}

void Engine::on_firmware_image(events::FirmwareImage& image) {
    if (!firmware_.update || firmware_.update->phase == FirmwareUpdate::Phase::uploading ||
        firmware_.update->request != image.request) {
        return;
    }
    const bool downloaded = firmware_.update->phase == FirmwareUpdate::Phase::downloading;
    if (!image.outcome) {
        fail_firmware(image.outcome.error());
        return;
    }
    if (!reader_configured() || connection_.state().link != firmware_.update->link) {
        firmware_.update.reset();
        view_changed_ = true;
        open_prompt(prompts::Message{std::string(kNoDeviceTitle), std::string(kLostBeforeStart)});
        return;
    }
    std::vector<std::uint8_t> bytes = std::move(image.outcome.value());
    // A downloaded image is uploaded only when it is the one the manifest describes.
    if (downloaded && firmware_.offer && firmware_.offer->manifest.md5) {
        std::string expected = *firmware_.offer->manifest.md5;
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (md5_hex(bytes) != expected) {
            fail_firmware(std::string(kChecksumMismatch));
            return;
        }
    }
    OtaUpload::Started started =
        OtaUpload::start(std::move(bytes), ReaderInfo::speaks_spaced_commands(reader_.info), now_);
    firmware_.update->phase = FirmwareUpdate::Phase::uploading;
    firmware_.update->upload.emplace(std::move(started.upload));
    set_status(std::string(kUploading));
    send_line(std::move(started.begin_line));
}

bool Engine::firmware_line(const ReaderLine& line) {
    if (!firmware_.update || !firmware_.update->upload) return false;
    if (const auto* err = line.get_if<ReaderLine::Error>()) {
        // The reader said no: that is a failure with its own words, not a maybe.
        OtaUpload& up = *firmware_.update->upload;
        if (!up.done()) send_line(ota_abort_command(up.dialect()));
        fail_firmware(err->text.empty() ? std::string("the reader reported an error") : err->text);
        return true;
    }
    if (!line.is<ReaderLine::Status>()) return false;
    OtaUpload::Outcome outcome = firmware_.update->upload->on_reply(line, now_);
    if (auto* send = std::get_if<OtaUpload::Send>(&outcome)) {
        view_changed_ = true;
        send_line(std::move(send->line));
    } else if (std::holds_alternative<OtaUpload::Finished>(outcome)) {
        firmware_.update.reset();
        firmware_.offer.reset();
        set_status(std::string(kSucceeded));
        open_prompt(prompts::Message{std::string(kTitle), std::string(kSucceededBody)});
    }
    return true;
}

void Engine::firmware_watchdog() {
    if (!firmware_.update || !firmware_.update->upload) return;
    OtaUpload& up = *firmware_.update->upload;
    const bool link_lost =
        !reader_configured() || connection_.state().link != firmware_.update->link;
    if (link_lost) {
        if (up.done()) {
            give_up_firmware(fmt::format(kMayHaveWorked, kLinkLostAfterEnd));
        } else {
            fail_firmware(std::string(kLinkLostDuring));
        }
        return;
    }
    if (now_ <= up.deadline()) return;
    if (up.done()) {
        give_up_firmware(fmt::format(kMayHaveWorked, kReconnectAndCheck));
        return;
    }
    send_line(ota_abort_command(up.dialect()));
    give_up_firmware(std::string(kTimedOut));
}

void Engine::cancel_firmware() {
    if (!firmware_.update) return;
    if (firmware_.update->upload) send_line(ota_abort_command(firmware_.update->upload->dialect()));
    firmware_.update.reset();
    set_status(std::string(kCancelled));
}

void Engine::fail_firmware(std::string reason) {
    reason = without_full_stop(std::move(reason));
    firmware_.update.reset();
    set_status(fmt::format(kFailed, reason));
    open_prompt(prompts::Message{std::string(kTitle), fmt::format(kFailedBody, reason)});
}

void Engine::give_up_firmware(std::string text) {
    firmware_.update.reset();
    set_status(text);
    open_prompt(prompts::Message{std::string(kTitle), std::move(text)});
}

}  // namespace korvi
