// Garbage cache files give some models and some skipped rows, never a crash; what is kept
// writes back and reads again to the same models.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvi/readings/calibration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto contents = korvi::calibration_cache_read(text);
    auto again = korvi::calibration_cache_read(korvi::calibration_cache_write(contents.models));
    if (!again.skipped.empty() || again.models.size() != contents.models.size()) std::abort();
    return 0;
}
