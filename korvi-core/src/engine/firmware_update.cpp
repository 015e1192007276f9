// The firmware update flow: the offer from the download server's manifest, the image from a
// download or a file, the upload through `OtaUpload`, and the watchdog that ends an upload
// whose reader has gone quiet.
#include <korvi/engine/firmware_update.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include <korvi/engine/format.hpp>
#include <korvi/protocol/reader_commands.hpp>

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
// The two endings put in here, kReconnectAndCheck and kLinkLostAfterEnd, start in lower case after
// the colon and bring their own full stop, because give_up shows the finished text unchanged.
constexpr std::string_view kMayHaveWorked =
    "The reader didn't confirm the update. It may still have worked: {}";
constexpr std::string_view kReconnectAndCheck = "reconnect it and check its firmware version.";
constexpr std::string_view kLinkLostAfterEnd =
    "the connection was lost while it was restarting. Reconnect it and check its firmware version.";
// This reason and the checksum one have no full stop, since they go through fail, whose dialog
// text adds it.
constexpr std::string_view kLinkLostDuring = "the connection to the reader was lost";
constexpr std::string_view kChecksumMismatch = "the downloaded image doesn’t match its checksum";
constexpr std::string_view kFailed = "Firmware update failed: {}";
constexpr std::string_view kFailedBody = "The firmware couldn’t be updated: {}.";
constexpr std::string_view kSucceeded = "Firmware updated. The reader is restarting.";
constexpr std::string_view kSucceededBody =
    "The reader’s firmware was updated. It restarts now and reconnects by itself.";
constexpr std::string_view kCancelled = "Firmware update cancelled.";

// Saturates instead of truncating, so a huge count stays huge: 5368709120 bytes become 4294967295,
// where a plain cast would wrap to 1073741824.
std::uint32_t clamp_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Derives the view from the phase on each call and stores nothing. Without a running update there
// is no view. While downloading, the figures are those on_progress last stored; once uploading,
// they come from the OtaUpload itself.
std::optional<FirmwareProgressView> FirmwareUpdater::progress() const {
    if (!update_) return std::nullopt;
    const FirmwareUpdate& u = *update_;
    switch (u.phase) {
        case FirmwareUpdate::Phase::downloading:
            return FirmwareProgressView{std::string(kDownloading), clamp_u32(u.downloaded),
                                        clamp_u32(u.expected)};
        case FirmwareUpdate::Phase::reading:
            return FirmwareProgressView{std::string(kStarting), 0, 0};
        case FirmwareUpdate::Phase::uploading:
            break;
    }
    // Dereferencing is valid here because on_image sets the uploading phase and fills upload in
    // the same call.
    const OtaUpload& up = *u.upload;
    // Until the position moves past 0 the view still says starting, with 0 of 0. The done() test
    // comes along so that a finished upload is shown as verifying whatever its position.
    if (up.position() == 0 && !up.done()) return FirmwareProgressView{std::string(kStarting), 0, 0};
    return FirmwareProgressView{std::string(up.done() ? kVerifying : kUploading),
                                clamp_u32(up.acked()), clamp_u32(up.size())};
}

// Starts the check for newer firmware; on_manifest handles the answer. The variant the reader
// reports wins. If it is absent, empty or "unknown", the presence of a Peltier block decides
// between the two built-in names.
void FirmwareUpdater::request_manifest(const FirmwareReader& reader, SessionContext& ctx) {
    if (!reader.info) return;
    const ReaderInfo& info = *reader.info;
    std::string variant;
    if (info.firmware_variant && !info.firmware_variant->empty() &&
        *info.firmware_variant != "unknown") {
        variant = *info.firmware_variant;
    } else {
        variant = std::string(info.has_peltier ? kFirmwareVariantWithBlock : kFirmwareVariantLite);
    }
    // A copy is kept because the reply names only the reader, and on_manifest needs the variant to
    // parse the manifest. It must be taken before the string is moved into the effect.
    variant_ = variant;
    // An offer from an earlier manifest must not be accepted while a new one is being fetched;
    // accept_offer then shows its message instead.
    offer_.reset();
    ctx.push_effect(effects::FetchFirmwareManifest{reader.name, std::move(variant)});
}

void FirmwareUpdater::on_manifest(const events::FirmwareManifest& reply,
                                  const FirmwareReader& reader, SessionContext& ctx) {
    if (!reply.outcome) {
        // A background check: nobody asked, so nobody is bothered with it.
        ctx.push_effect(effects::LogProblem{
            fmt::format("Could not fetch the firmware manifest: {}", reply.outcome.error())});
        return;
    }
    // The answer belongs to a reader that has gone meanwhile.
    if (!reader.link || !reader.info || reply.reader != reader.name) return;
    if (!variant_) return;
    std::optional<FirmwareManifest> manifest =
        FirmwareManifest::parse(reply.outcome.value(), *variant_);
    if (!manifest) return;
    const std::optional<std::string>& installed = reader.info->firmware_version;
    // A reader that reports no version is compared as an empty string.
    if (!firmware_version_newer(manifest->version, installed.value_or(""))) return;
    // The offer is stored before the prompt test, so accepting a dialog that is already open uses
    // the latest manifest, and no second dialog appears.
    offer_ = FirmwareOffer{*manifest, reply.reader};
    if (ctx.prompts().holds(PromptKind::firmware_update)) return;
    ctx.open_prompt(
        prompts::FirmwareUpdate{reply.reader, installed, manifest->version, manifest->notes});
}

// Turns the stored offer into a running update. The link given here is remembered, and on_image
// and watchdog compare against it later, so the update stays tied to this one connection.
void FirmwareUpdater::accept_offer(std::optional<LinkId> link, SessionContext& ctx) {
    if (!link || !offer_) {
        ctx.open_prompt(
            prompts::Message{std::string(kNoDeviceTitle), std::string(kLostBeforeStart)});
        return;
    }
    if (update_) {
        ctx.set_status(std::string(kAlreadyRunning));
        return;
    }
    FirmwareUpdate u;
    u.phase = FirmwareUpdate::Phase::downloading;
    // Each attempt gets its own number, and replies must carry it. If attempt 4 is cancelled and
    // attempt 5 started, a late image for 4 is dropped in on_image.
    u.request = ++requests_;
    u.link = *link;
    u.target = offer_->reader;
    update_ = std::move(u);
    ctx.set_status(std::string(kDownloading));
    ctx.push_effect(effects::DownloadFirmware{offer_->manifest.url, update_->request});
}

// Same course as accept_offer, but from the reading phase and without a manifest. The phase
// matters later: on_image compares checksums only for an image that was downloaded.
void FirmwareUpdater::update_from_file(const std::string& path, const FirmwareReader& reader,
                                       SessionContext& ctx) {
    if (path.empty() || !reader.link) {
        ctx.open_prompt(prompts::Message{std::string(kNoDeviceTitle), std::string(kConnectFirst)});
        return;
    }
    if (update_) {
        ctx.set_status(std::string(kAlreadyRunning));
        return;
    }
    FirmwareUpdate u;
    u.phase = FirmwareUpdate::Phase::reading;
    u.request = ++requests_;
    u.link = *reader.link;
    u.target = reader.name;
    update_ = std::move(u);
    ctx.set_status(std::string(kStarting));
    ctx.push_effect(effects::ReadFirmwareFile{path, update_->request});
}

// Late or foreign progress is ignored, so it cannot change the figures of a newer attempt. Only
// the view is marked as changed; the status text stays.
void FirmwareUpdater::on_progress(const events::FirmwareProgress& progress, SessionContext& ctx) {
    if (!update_ || update_->phase != FirmwareUpdate::Phase::downloading ||
        update_->request != progress.request) {
        return;
    }
    update_->downloaded = progress.done;
    update_->expected = progress.total;
    ctx.mark_view_changed();
}

// Moves the update from fetching to uploading. The phase test also drops a second image for the
// same request, which would otherwise restart a running upload. The event is taken by mutable
// reference because its bytes are moved out.
void FirmwareUpdater::on_image(events::FirmwareImage& image, const FirmwareReader& reader,
                               SessionContext& ctx) {
    if (!update_ || update_->phase == FirmwareUpdate::Phase::uploading ||
        update_->request != image.request) {
        return;
    }
    // Has to be read now, before the phase changes to uploading below.
    const bool downloaded = update_->phase == FirmwareUpdate::Phase::downloading;
    if (!image.outcome) {
        fail(image.outcome.error(), ctx);
        return;
    }
    // An empty link differs from the remembered one too, so both a lost connection and a new one
    // end the update here, before anything is sent to the reader.
    if (reader.link != update_->link) {
        update_.reset();
        ctx.mark_view_changed();
        ctx.open_prompt(
            prompts::Message{std::string(kNoDeviceTitle), std::string(kLostBeforeStart)});
        return;
    }
    std::vector<std::uint8_t> bytes = std::move(image.outcome.value());
    // A downloaded image is uploaded only when it is the one the manifest describes.
    if (downloaded && offer_ && offer_->manifest.md5) {
        std::string expected = *offer_->manifest.md5;
        // The comparison below is an exact string match, so a digest written as "A1B2" is lowered
        // to "a1b2" first. The lambda takes unsigned char because std::tolower is undefined for
        // negative values.
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (md5_hex(bytes) != expected) {
            fail(std::string(kChecksumMismatch), ctx);
            return;
        }
    }
    const CommandDialect dialect = reader.info ? ReaderInfo::speaks_spaced_commands(*reader.info)
                                               : ReaderInfo::speaks_spaced_commands(std::nullopt);
    // The dialect is fixed for the whole upload; later abort commands ask the upload for it. The
    // start yields both the upload state and the first line, and the state is stored before that
    // line goes out, so on_line finds it when the reader answers.
    OtaUpload::Started started = OtaUpload::start(std::move(bytes), dialect, ctx.now());
    update_->phase = FirmwareUpdate::Phase::uploading;
    update_->upload.emplace(std::move(started.upload));
    ctx.set_status(std::string(kUploading));
    ctx.send_line(std::move(started.begin_line));
}

// Returns true when the line belonged to the update. Before the upload exists, and for lines that
// are neither an error nor a status, it returns false and leaves the line to the caller.
bool FirmwareUpdater::on_line(const ReaderLine& line, SessionContext& ctx) {
    if (!update_ || !update_->upload) return false;
    if (const auto* err = line.get_if<ReaderLine::Error>()) {
        // The reader said no: that is a failure with its own words, not a maybe.
        OtaUpload& up = *update_->upload;
        // The abort has to come before fail, which destroys the upload that up refers to. Once the
        // upload is done, no abort is sent.
        if (!up.done()) ctx.send_line(ota_abort_command(up.dialect()));
        fail(err->text.empty() ? std::string("the reader reported an error") : err->text, ctx);
        return true;
    }
    if (!line.is<ReaderLine::Status>()) return false;
    OtaUpload::Outcome outcome = update_->upload->on_reply(line, ctx.now());
    if (auto* send = std::get_if<OtaUpload::Send>(&outcome)) {
        ctx.mark_view_changed();
        ctx.send_line(std::move(send->line));
    } else if (std::holds_alternative<OtaUpload::Finished>(outcome)) {
        // Success clears the offer as well, so the same image cannot be accepted again without a
        // new manifest. After a failure or a cancel the offer stays and can be retried.
        update_.reset();
        offer_.reset();
        ctx.set_status(std::string(kSucceeded));
        ctx.open_prompt(prompts::Message{std::string(kTitle), std::string(kSucceededBody)});
    }
    return true;
}

// Covers only the upload; downloading and reading have no deadline here. A changed link is tested
// first, since waiting for the deadline makes no sense once the reader is gone.
void FirmwareUpdater::watchdog(std::optional<LinkId> link, SessionContext& ctx) {
    if (!update_ || !update_->upload) return;
    OtaUpload& up = *update_->upload;
    if (link != update_->link) {
        // After the last data the reader may have restarted with the new firmware, so losing the
        // link is reported as a maybe. Before that point it is a plain failure.
        if (up.done()) {
            give_up(fmt::format(kMayHaveWorked, kLinkLostAfterEnd), ctx);
        } else {
            fail(std::string(kLinkLostDuring), ctx);
        }
        return;
    }
    // A reply may still come exactly at the deadline; only a later time counts as silence.
    if (ctx.now() <= up.deadline()) return;
    if (up.done()) {
        give_up(fmt::format(kMayHaveWorked, kReconnectAndCheck), ctx);
        return;
    }
    // Sent before give_up, because that call destroys up.
    ctx.send_line(ota_abort_command(up.dialect()));
    give_up(std::string(kTimedOut), ctx);
}

// Before the upload starts, the reader has received nothing, so no abort is needed. The download
// or file read may still finish, but its reply finds no update or another request number.
void FirmwareUpdater::cancel(SessionContext& ctx) {
    if (!update_) return;
    if (update_->upload) ctx.send_line(ota_abort_command(update_->upload->dialect()));
    update_.reset();
    ctx.set_status(std::string(kCancelled));
}

// Ends the update for a definite reason, given as a clause. A trailing full stop is stripped
// because the dialog adds one: "Bad image." gives "…couldn’t be updated: Bad image." and not two
// stops. References into update_ are invalid after this call.
void FirmwareUpdater::fail(std::string reason, SessionContext& ctx) {
    reason = without_full_stop(std::move(reason));
    update_.reset();
    ctx.set_status(fmt::format(kFailed, reason));
    ctx.open_prompt(prompts::Message{std::string(kTitle), fmt::format(kFailedBody, reason)});
}

// Ends the update with a complete sentence, for outcomes that fail's wording would not fit. The
// text is needed twice, so only the last use may move it.
void FirmwareUpdater::give_up(std::string text, SessionContext& ctx) {
    update_.reset();
    ctx.set_status(text);
    ctx.open_prompt(prompts::Message{std::string(kTitle), std::move(text)});
}

}  // namespace korvi
