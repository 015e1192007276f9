// A read-only look at a live recording, lent by its owner to the preview and cloud builders.
//
// The recording model lives above this module, so the builders here take this view instead; the
// samples are shared with the recording, as they were when the view was taken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korvi/records/annotation.hpp"
#include "korvi/records/samples.hpp"

namespace korvi {

struct SeriesView {
    std::uint32_t channel = 0;
    SamplesView samples;  // times in seconds from the start
    std::string label;    // the channel's label (user name, else its default label)
};

struct RecordingView {
    bool started = false;
    double start_time = 0.0;         // seconds since the epoch; meaningful when started
    std::int32_t utc_offset = 0;     // seconds east of UTC, taken at the start
    std::vector<SeriesView> series;  // ascending channel number
    std::span<const Annotation> annotations;
};

}  // namespace korvi
