// What an export of the recording open for review contains.
#pragma once

#include <cstdint>
#include <vector>

namespace korvi {

struct ExportOptions {
    bool parameters = false;              // the recording's parameter rows
    bool annotations = false;             // the annotation rows
    std::vector<std::uint32_t> channels;  // the channels to export
    bool operator==(const ExportOptions&) const = default;
};

}  // namespace korvi
