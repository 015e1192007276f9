// Garbage in gives a review, a refusal with its reason, or a gzip error: never a crash, a hang
// or unbounded memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvi/records/gzip.hpp"
#include "korvi/records/preview.hpp"
#include "korvi/records/review.hpp"

namespace {

// Small enough that a gzip bomb in the corpus stays cheap.
constexpr std::size_t kMaxUnpacked = std::size_t{4} << 20;

void check(std::string_view csv) {
    auto review = korvi::Review::from_csv(csv, korvi::ReviewKey::file("/f.csv"), {});
    if (!review) {
        if (review.error().empty()) std::abort();
        return;
    }
    if (review->channels.empty() || review->order.size() != review->channels.size()) std::abort();
    for (const auto& [id, ch] : review->channels) {
        if (ch.times.size() != ch.values.size() || ch.times.empty()) std::abort();
        if (!std::is_sorted(ch.times.begin(), ch.times.end())) std::abort();
        if (!(ch.gap >= 5.0)) std::abort();
    }
    (void)korvi::preview_from_csv(csv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    auto unpacked = korvi::read_gzip_csv(bytes, kMaxUnpacked);
    if (unpacked) {
        if (unpacked->size() > kMaxUnpacked) std::abort();
        check(*unpacked);
    } else if (unpacked.error().rfind("it isn't a gzipped CSV (", 0) != 0 &&
               unpacked.error().rfind("its content is larger than", 0) != 0) {
        std::abort();
    }
    return 0;
}
