// One note the user pinned to a recording, shared by the live recording and a review.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvi {

struct Annotation {
    std::string text;
    std::optional<std::uint32_t> channel;  // absent: the whole reader ("Global")
    double time = 0.0;                     // seconds from the recording start
    std::uint32_t id = 0;                  // unique within the engine's life
    bool operator==(const Annotation&) const = default;
};

// The channel cell of an annotation of the whole reader.
inline constexpr const char* kGlobalChannel = "Global";

}  // namespace korvi
