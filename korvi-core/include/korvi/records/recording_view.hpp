// A read-only look at a live recording, lent by its owner to the preview and cloud builders.
//
// The recording model lives above this module, so the builders here take this view instead; the
// spans borrow the recording's own lists and are valid only while the recording is unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korvi/records/annotation.hpp"

namespace korvi {

struct SeriesView {
    std::uint32_t channel = 0;
    std::span<const double> times;   // seconds from the start
    std::span<const double> values;  // same length as times
    std::string label;               // the channel's label (user name, else its default label)
};

struct RecordingView {
    bool started = false;
    double start_time = 0.0;         // seconds since the epoch; meaningful when started
    std::int32_t utc_offset = 0;     // seconds east of UTC, taken at the start
    std::vector<SeriesView> series;  // ascending channel number
    std::span<const Annotation> annotations;
};

}  // namespace korvi
