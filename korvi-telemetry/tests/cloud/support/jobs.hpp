// Small sync jobs and a recording to upload, shared by the outbox tests.
#pragma once

#include "korvi/engine/cloud_types.hpp"

namespace korvi::testing {

inline CsvExport small_recording(int samples = 20) {
    CsvExport e;
    e.parameters = {{"Reader", "KORVI-24"}};
    std::vector<double> times, values;
    for (int i = 0; i < samples; ++i) {
        times.push_back(i);
        values.push_back(20.0 + i * 0.5);
    }
    e.channels.emplace_back("Well 1", times, values);
    return e;
}

inline PreviewTraces small_preview() {
    PreviewTraces p;
    p.traces = {std::string(48, 'a')};
    p.t0 = 0;
    p.t1 = 19;
    p.lo = 20;
    p.hi = 30;
    return p;
}

inline SyncJob upload_job(const std::string& id, bool with_preview,
                          nlohmann::json record = {{"name", "R"}}) {
    return sync_jobs::Upload{
        id, small_recording(),
        with_preview ? std::optional<PreviewTraces>(small_preview()) : std::nullopt,
        std::move(record)};
}

}  // namespace korvi::testing
