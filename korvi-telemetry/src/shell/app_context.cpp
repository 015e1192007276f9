#include "korvi/shell/app_context.hpp"

#include <algorithm>
#include <cmath>

namespace korvi {

namespace {

std::uint32_t axis_limit(std::uint32_t inner, std::uint32_t outer, std::uint32_t work_area) {
    std::uint32_t frame = outer > inner ? outer - inner : 0;
    double limit = std::clamp(std::floor(static_cast<double>(work_area) * 0.92), 0.0, 4294967295.0);
    auto whole = static_cast<std::uint32_t>(limit);
    return whole > frame ? whole - frame : 0;
}

}  // namespace

std::optional<PixelSize> fitted_inner_size(PixelSize inner, PixelSize outer, PixelSize work_area) {
    std::uint32_t max_width = axis_limit(inner.width, outer.width, work_area.width);
    std::uint32_t max_height = axis_limit(inner.height, outer.height, work_area.height);
    if (inner.width <= max_width && inner.height <= max_height) return std::nullopt;
    return PixelSize{std::min(inner.width, max_width), std::min(inner.height, max_height)};
}

}  // namespace korvi
