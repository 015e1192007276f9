// Graph series over a long recording: 96 channels of 8 h at 10 readings a second. The whole-
// recording series is measured against a plain pass that sums every value of the same channels,
// and the zoomed window against recordings of different lengths, to show that it costs the
// window and not the recording.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "korvi/readings/recording.hpp"
#include "korvi/readings/series.hpp"
#include "korvi/readings/series_chunked.hpp"

namespace korvi {
namespace {

constexpr std::uint32_t kChannels = 96;
constexpr std::size_t kSamples = 288'000;  // 8 h at 10 readings/s
constexpr double kStart = 1'770'000'000.0;

// Built once through the recording's own path, so container growth is what a session sees.
const Recording& recording() {
    static const Recording r = [] {
        Recording rec;
        rec.start(kStart, 0);
        std::uint64_t noise = 0x9E3779B97F4A7C15u;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double now = kStart + static_cast<double>(i) * 0.1;
            for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
                noise ^= noise << 13;
                noise ^= noise >> 7;
                noise ^= noise << 17;
                const double jitter = static_cast<double>(noise % 1000) / 10000.0;
                rec.push_sample(ch, 0, 25.0 + std::sin(static_cast<double>(i) * 1e-4 + ch) + jitter,
                                now);
            }
        }
        return rec;
    }();
    return r;
}

void report_memory(benchmark::State& state) {
    std::size_t samples = 0, bytes = 0;
    for (const auto& [ch, s] : recording().series) {
        samples += s.size();
        bytes += s.samples.memory_bytes();
    }
    state.counters["bytes_per_sample"] = static_cast<double>(bytes) / static_cast<double>(samples);
}

void BM_PlainSumOfAllValues(benchmark::State& state) {
    const auto& rec = recording();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& [ch, s] : rec.series) {
            const SamplesView view = s.samples.view();
            for (std::size_t k = 0; k < view.piece_count(); ++k)
                for (double v : view.piece(k).values) sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kChannels * kSamples);
    report_memory(state);
}
BENCHMARK(BM_PlainSumOfAllValues)->Unit(benchmark::kMillisecond);

SeriesReply series_of(const Recording& rec, const SeriesQuery& q, std::size_t length) {
    SeriesReply reply;
    for (std::uint32_t ch : q.channels) {
        // The engine's path: the samples as they are shared, in their pieces.
        auto pieces = rec.series.at(ch).samples.view().pieces();
        // The first `length` samples: a shorter recording has fewer pieces.
        pieces.resize((length + kSampleChunkSize - 1) / kSampleChunkSize);
        const std::size_t last = length - (pieces.size() - 1) * kSampleChunkSize;
        pieces.back() = {pieces.back().times.first(last), pieces.back().values.first(last)};
        append_series_reply(reply, ch, pieces, q);
    }
    return reply;
}

SeriesQuery all_channels() {
    SeriesQuery q;
    for (std::uint32_t ch = 0; ch < kChannels; ++ch) q.channels.push_back(ch);
    q.points = 1000;
    return q;
}

void BM_SeriesWholeRecording(benchmark::State& state) {
    const auto& rec = recording();
    SeriesQuery q = all_channels();
    for (auto _ : state) benchmark::DoNotOptimize(series_of(rec, q, kSamples));
    state.SetItemsProcessed(state.iterations() * kChannels * kSamples);
}
BENCHMARK(BM_SeriesWholeRecording)->Unit(benchmark::kMillisecond);

// A one-minute smoothing span: 600 samples, reduced in chunks of 72 first.
void BM_SeriesWholeRecordingSmoothed(benchmark::State& state) {
    const auto& rec = recording();
    SeriesQuery q = all_channels();
    q.average_seconds = 60;
    for (auto _ : state) benchmark::DoNotOptimize(series_of(rec, q, kSamples));
    state.SetItemsProcessed(state.iterations() * kChannels * kSamples);
}
BENCHMARK(BM_SeriesWholeRecordingSmoothed)->Unit(benchmark::kMillisecond);

// A one-minute window in the middle of recordings of 1 h and of 8 h: the time per call should
// not grow with the recording.
void BM_SeriesZoomedMinute(benchmark::State& state) {
    const auto& rec = recording();
    const auto length = static_cast<std::size_t>(state.range(0));
    const double mid = static_cast<double>(length) * 0.1 / 2;
    SeriesQuery q = all_channels();
    q.range = std::array{mid, mid + 60.0};
    for (auto _ : state) benchmark::DoNotOptimize(series_of(rec, q, length));
    state.counters["recording_hours"] = static_cast<double>(length) / 36000.0;
}
BENCHMARK(BM_SeriesZoomedMinute)->Arg(36'000)->Arg(kSamples)->Unit(benchmark::kMicrosecond);

void BM_SeriesZoomedMinuteSmoothed(benchmark::State& state) {
    const auto& rec = recording();
    const auto length = static_cast<std::size_t>(state.range(0));
    const double mid = static_cast<double>(length) * 0.1 / 2;
    SeriesQuery q = all_channels();
    q.range = std::array{mid, mid + 60.0};
    q.average_seconds = 5;
    for (auto _ : state) benchmark::DoNotOptimize(series_of(rec, q, length));
    state.counters["recording_hours"] = static_cast<double>(length) / 36000.0;
}
BENCHMARK(BM_SeriesZoomedMinuteSmoothed)->Arg(36'000)->Arg(kSamples)->Unit(benchmark::kMicrosecond);

// The whole recording with smoothing at a span (in seconds, the argument) and 2048 points,
// against a plain pass summing every value of the same channels, in one run ("ratio"; the
// goal is at most 3 for every span).
void BM_SmoothedWholeRecordingVsPlainSum(benchmark::State& state) {
    const auto& rec = recording();
    SeriesQuery q = all_channels();
    q.points = 2048;
    q.average_seconds = static_cast<double>(state.range(0));
    // The least time of each over the iterations, as in the smoothing benchmark.
    double series = 1e300, plain = 1e300;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(series_of(rec, q, kSamples));
        auto middle = std::chrono::steady_clock::now();
        double sum = 0;
        for (const auto& [ch, s] : rec.series) {
            const SamplesView view = s.samples.view();
            for (std::size_t k = 0; k < view.piece_count(); ++k)
                for (double v : view.piece(k).values) sum += v;
        }
        benchmark::DoNotOptimize(sum);
        auto end = std::chrono::steady_clock::now();
        series = std::min(series, std::chrono::duration<double>(middle - start).count());
        plain = std::min(plain, std::chrono::duration<double>(end - middle).count());
    }
    state.counters["ratio"] = series / plain;
}
BENCHMARK(BM_SmoothedWholeRecordingVsPlainSum)
    ->Arg(1)
    ->Arg(10)
    ->Arg(27)
    ->Arg(60)
    ->Arg(600)
    ->Arg(28800)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace korvi
