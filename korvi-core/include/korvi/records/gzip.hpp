// gzip members of recording CSV files, compressed and read back in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvi/common/result.hpp"

namespace korvi {

// Decompressed content beyond this is refused rather than held in memory.
inline constexpr std::size_t kDefaultMaxGunzipBytes = std::size_t{2} << 30;  // 2 GiB

// The content of the first gzip member of bytes; refuses corrupt data with
// "it isn't a gzipped CSV ({})" and content above max_bytes with the same form.
Result<std::string> read_gzip_csv(std::string_view bytes,
                                  std::size_t max_bytes = kDefaultMaxGunzipBytes);

// One gzip member at level 6: no name, comment or extra field, time 0, system byte 255.
Result<std::string> gzip_compress(std::string_view bytes);

}  // namespace korvi
