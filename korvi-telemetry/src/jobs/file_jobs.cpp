#include "korvi/jobs/file_jobs.hpp"

#include <fmt/format.h>

namespace korvi {

void save_recording_body(std::string path, CsvExport csv, bool flag, std::uint8_t kind,
                         const EventSink& send, const FileJobEnv& env) {
    events::SaveFinished done{path, std::nullopt, flag, kind};
    auto bytes = write_recording_csv(csv);
    if (!bytes) {
        done.error = bytes.error();
    } else if (auto saved = save_atomically(*env.fs, path, *bytes); !saved) {
        done.error = saved.error();
    }
    send(EngineEvent{std::move(done)});
}

void read_firmware_file_body(std::string path, std::uint64_t request, const EventSink& send,
                             const FileJobEnv& env) {
    events::FirmwareImage image;
    image.request = request;
    auto read = env.fs->read_file(path, env.limits.max_file_bytes);
    if (read) image.outcome = std::vector<std::uint8_t>(read->begin(), read->end());
    else image.outcome = error(fmt::format("Could not read file:\n{}", read.error()));
    send(EngineEvent{std::move(image)});
}

Result<Review> review_live_recording_body(CsvExport csv, ReviewKey key, ReviewHints hints) {
    auto bytes = write_recording_csv(csv);
    if (!bytes) return Error{bytes.error()};
    return Review::from_csv(*bytes, std::move(key), hints);
}

Result<std::optional<PreviewTraces>> preview_from_download_body(std::string bytes,
                                                                const FileJobEnv& env) {
    auto csv = read_gzip_csv(bytes, env.limits.max_gunzip_bytes);
    if (!csv) return Error{csv.error()};
    return preview_from_csv(*csv);
}

Result<std::string> read_file_body(std::string path, const FileJobEnv& env) {
    return env.fs->read_file(path, env.limits.max_file_bytes);
}

Result<std::string> gunzip_body(std::string bytes, const FileJobEnv& env) {
    return read_gzip_csv(bytes, env.limits.max_gunzip_bytes);
}

Result<Review> review_file_body(std::string bytes, ReviewKey key, ReviewHints hints) {
    return Review::from_csv(bytes, std::move(key), hints);
}

Status save_download_body(std::string path, std::string bytes, const FileJobEnv& env) {
    auto csv = read_gzip_csv(bytes, env.limits.max_gunzip_bytes);
    if (!csv) return Error{csv.error()};
    return save_atomically(*env.fs, path, *csv);
}

}  // namespace korvi
