/*
 * Stores paired time and value samples in fixed-size chunks, reached through a spine of shared
 * chunk pointers. Samples appends to the chunk behind tail_, and start_chunk supplies the next one
 * when a chunk boundary is reached. SamplesView reads the same spine piece by piece, bounded by
 * its own size, so flattening and comparison go through piece. Copies of Samples share full chunks
 * but never a partly filled one, which keeps one owner's appends out of another's data.
 */
#include "korvi/records/samples.hpp"

#include <algorithm>
#include <utility>

namespace korvi {

using samples_detail::Chunk;
using samples_detail::Spine;

namespace {

constexpr std::size_t kFirstSpine = 4;

// What a chunk made by make_shared costs besides itself: the two reference counts and the
// control block's table pointer, plus the allocator's header.
constexpr std::size_t kChunkOverhead = 2 * sizeof(void*) + 2 * sizeof(long);

}  // namespace

// The temporary Samples is gone once this constructor returns, so the view must itself keep the
// spine alive.
SamplesView::SamplesView(std::span<const double> times, std::span<const double> values)
    : SamplesView(Samples(times, values).view()) {}

SamplePiece SamplesView::piece(std::size_t k) const {
    const std::size_t first = k << kSampleChunkShift;
    if (first >= size_) return {};
    // Only the last piece can be short: with chunks of 8 and a size of 20, piece 2 starts at 16
    // and holds 4 samples.
    const std::size_t n = std::min(kSampleChunkSize, size_ - first);
    const Chunk& c = *spine_->slots[k];
    return {std::span<const double>(c.times.data(), n),
            std::span<const double>(c.values.data(), n)};
}

std::vector<SamplePiece> SamplesView::pieces() const {
    std::vector<SamplePiece> out;
    out.reserve(piece_count());
    for (std::size_t k = 0; k < piece_count(); ++k) out.push_back(piece(k));
    return out;
}

std::vector<double> SamplesView::times() const {
    std::vector<double> out;
    out.reserve(size_);
    for (std::size_t k = 0; k < piece_count(); ++k) {
        const auto p = piece(k);
        out.insert(out.end(), p.times.begin(), p.times.end());
    }
    return out;
}

std::vector<double> SamplesView::values() const {
    std::vector<double> out;
    out.reserve(size_);
    for (std::size_t k = 0; k < piece_count(); ++k) {
        const auto p = piece(k);
        out.insert(out.end(), p.values.begin(), p.values.end());
    }
    return out;
}

// Equal sizes give both sides the same piece boundaries, so pb is as long as pa. Elements compare
// as doubles, so a NaN makes even a view compared with itself unequal.
bool operator==(const SamplesView& a, const SamplesView& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.piece_count(); ++k) {
        const auto pa = a.piece(k), pb = b.piece(k);
        if (!std::equal(pa.times.begin(), pa.times.end(), pb.times.begin()) ||
            !std::equal(pa.values.begin(), pa.values.end(), pb.values.begin()))
            return false;
    }
    return true;
}

Samples::Samples(std::span<const double> times, std::span<const double> values) {
    // Samples are pairs, so the surplus of the longer span is dropped.
    const std::size_t n = std::min(times.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) push_back(times[i], values[i]);
}

Samples::Samples(const Samples& other) : size_(other.size_) {
    if (size_ == 0) return;
    const std::size_t count = other.view().piece_count();
    // A separate spine is needed because both owners will later write their own chunk pointers
    // into the same slot index.
    spine_ = std::make_shared<Spine>(other.spine_->capacity);
    std::copy(other.spine_->slots.get(), other.spine_->slots.get() + count, spine_->slots.get());
    // The last chunk is still being filled by the other owner: it gets a copy of its own.
    if ((size_ & samples_detail::kOffsetMask) != 0) {
        auto own = std::make_shared<Chunk>(*spine_->slots[count - 1]);
        tail_ = own.get();
        spine_->slots[count - 1] = std::move(own);
    } else {
        tail_ = nullptr;  // full: the next sample starts a chunk
    }
}

Samples& Samples::operator=(const Samples& other) {
    if (this != &other) *this = Samples(other);
    return *this;
}

Samples::Samples(Samples&& other) noexcept
    : spine_(std::move(other.spine_)),
      tail_(std::exchange(other.tail_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Samples& Samples::operator=(Samples&& other) noexcept {
    spine_ = std::move(other.spine_);
    tail_ = std::exchange(other.tail_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

// Expects size_ to be on a chunk boundary; called mid-chunk, it would replace the slot that holds
// the current samples. Capacity doubles from 4, so index 4 brings a spine of 8.
void Samples::start_chunk() {
    const std::size_t index = size_ >> kSampleChunkShift;
    if (!spine_ || index >= spine_->capacity) {
        // Views may be reading the old spine: the longer one is new, sharing the chunks.
        auto longer = std::make_shared<Spine>(spine_ ? 2 * spine_->capacity : kFirstSpine);
        if (spine_)
            std::copy(spine_->slots.get(), spine_->slots.get() + index, longer->slots.get());
        spine_ = std::move(longer);
    }
    auto chunk = std::make_shared<Chunk>();
    // Taken before the move below, which leaves chunk null.
    tail_ = chunk.get();
    spine_->slots[index] = std::move(chunk);
}

void Samples::clear() {
    spine_.reset();
    tail_ = nullptr;
    size_ = 0;
}

// Chunks shared with copies are counted in full here, so adding up several owners can exceed the
// real use.
std::size_t Samples::memory_bytes() const {
    if (!spine_) return 0;
    const std::size_t chunks = view().piece_count();
    return sizeof(Spine) + spine_->capacity * sizeof(std::shared_ptr<Chunk>) +
           chunks * (sizeof(Chunk) + kChunkOverhead);
}

}  // namespace korvi
