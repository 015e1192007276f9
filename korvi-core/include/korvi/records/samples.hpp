// The samples of one channel, kept in append-only chunks that a save or a view shares without
// copying them.
//
// A chunk holds kSampleChunkSize samples, times and values side by side. Only the last chunk is
// ever written, and only past every size already handed out in a view, so a full chunk never
// changes again and a view can be read on another thread while its owner keeps appending. The
// list of chunk pointers (the spine) follows the same rule: the owner fills its slots once, in
// order, and makes a longer spine when it runs out, leaving the old one to the views holding it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace korvi {

inline constexpr std::size_t kSampleChunkShift = 10;
inline constexpr std::size_t kSampleChunkSize = std::size_t{1} << kSampleChunkShift;

// A stretch of consecutive samples lying side by side in memory; both lists have one length.
struct SamplePiece {
    std::span<const double> times;
    std::span<const double> values;
};

namespace samples_detail {

struct Chunk {
    std::array<double, kSampleChunkSize> times;
    std::array<double, kSampleChunkSize> values;
};

struct Spine {
    explicit Spine(std::size_t capacity_)
        : slots(new std::shared_ptr<Chunk>[capacity_]), capacity(capacity_) {}
    std::unique_ptr<std::shared_ptr<Chunk>[]> slots;
    std::size_t capacity;
};

inline constexpr std::size_t kOffsetMask = kSampleChunkSize - 1;

}  // namespace samples_detail

// The first size() samples of a channel as they were when the view was taken; cheap to copy
// (one shared pointer) and safe to read on any thread, whatever the owner appends meanwhile.
class SamplesView {
  public:
    SamplesView() = default;
    // A view of its own copy of the first min(times, values) pairs.
    SamplesView(std::span<const double> times, std::span<const double> values);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double time(std::size_t i) const { return chunk(i).times[i & samples_detail::kOffsetMask]; }
    double value(std::size_t i) const { return chunk(i).values[i & samples_detail::kOffsetMask]; }

    // Piece k holds samples [k·kSampleChunkSize, …): every piece but the last is full.
    std::size_t piece_count() const { return (size_ + kSampleChunkSize - 1) >> kSampleChunkShift; }
    SamplePiece piece(std::size_t k) const;
    std::vector<SamplePiece> pieces() const;

    // Copies into plain lists, for callers that need them contiguous.
    std::vector<double> times() const;
    std::vector<double> values() const;

    // Equal samples, compared as doubles (a NaN equals nothing).
    friend bool operator==(const SamplesView& a, const SamplesView& b);

  private:
    friend class Samples;
    SamplesView(std::shared_ptr<const samples_detail::Spine> spine, std::size_t size)
        : spine_(std::move(spine)), size_(size) {}
    const samples_detail::Chunk& chunk(std::size_t i) const {
        return *spine_->slots[i >> kSampleChunkShift];
    }

    std::shared_ptr<const samples_detail::Spine> spine_;
    std::size_t size_ = 0;
};

// The owner of a channel's samples: appends, hands out views, forgets. A copy shares the full
// chunks, which never change, and takes its own copy of the last one.
class Samples {
  public:
    Samples() = default;
    // The first min(times, values) pairs.
    Samples(std::span<const double> times, std::span<const double> values);
    Samples(const Samples& other);
    Samples& operator=(const Samples& other);
    Samples(Samples&& other) noexcept;
    Samples& operator=(Samples&& other) noexcept;
    ~Samples() = default;

    void push_back(double time, double value) {
        const std::size_t at = size_ & samples_detail::kOffsetMask;
        if (at == 0) start_chunk();
        tail_->times[at] = time;
        tail_->values[at] = value;
        ++size_;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double time(std::size_t i) const { return chunk(i).times[i & samples_detail::kOffsetMask]; }
    double value(std::size_t i) const { return chunk(i).values[i & samples_detail::kOffsetMask]; }

    // Everything appended so far, shared; nothing the view shows is ever written again.
    SamplesView view() const { return SamplesView(spine_, size_); }

    // Forgets every sample; views taken before keep theirs.
    void clear();

    // The heap memory the samples hold: chunks with their unused room, chunk bookkeeping and
    // the spine.
    std::size_t memory_bytes() const;

  private:
    void start_chunk();
    const samples_detail::Chunk& chunk(std::size_t i) const {
        return *spine_->slots[i >> kSampleChunkShift];
    }

    std::shared_ptr<samples_detail::Spine> spine_;
    samples_detail::Chunk* tail_ = nullptr;  // the chunk being filled, owned through the spine
    std::size_t size_ = 0;
};

}  // namespace korvi
