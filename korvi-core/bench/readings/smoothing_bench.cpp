// Smoothing a whole recording against a plain pass that sums every value of the same channels,
// in one run: 96 channels of 8 h at 10 readings a second held in plain vectors, at spans from
// one second to the whole recording and at 100 to 8192 points ("ratio"; the goal is at most 3
// everywhere). The span just under the one from which the series is reduced in chunks first is
// the costliest: the window then holds about 2n / points samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "korvi/readings/series.hpp"

namespace korvi {
namespace {

constexpr std::size_t kChannels = 96;
constexpr std::size_t kSamples = 288'000;  // 8 h at 10 readings/s
constexpr double kStep = 0.1;

struct Channels {
    std::vector<double> times;
    std::vector<std::vector<double>> values;
};

const Channels& channels() {
    static const Channels c = [] {
        Channels out;
        out.times.resize(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) out.times[i] = static_cast<double>(i) * kStep;
        std::uint64_t noise = 0x9E3779B97F4A7C15u;
        out.values.resize(kChannels);
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            auto& v = out.values[ch];
            v.resize(kSamples);
            for (std::size_t i = 0; i < kSamples; ++i) {
                noise ^= noise << 13;
                noise ^= noise >> 7;
                noise ^= noise << 17;
                const double jitter = static_cast<double>(noise % 1000) / 10000.0;
                v[i] = 25.0 + std::sin(static_cast<double>(i) * 1e-4 + static_cast<double>(ch)) +
                       jitter;
            }
        }
        return out;
    }();
    return c;
}

// Spans in seconds; 0 stands for the one just under the reduction threshold at these points.
double span_for(std::int64_t code, std::size_t points) {
    if (code != 0) return static_cast<double>(code);
    const std::size_t chunk = kSamples / (points * 4);
    // Samples per span are 10 per second here: half a sample under 8 chunks.
    return (8.0 * static_cast<double>(chunk) - 0.5) * kStep;
}

void BM_SmoothingVsPlainSum(benchmark::State& state) {
    const auto& c = channels();
    const auto points = static_cast<std::size_t>(state.range(1));
    const double span = span_for(state.range(0), points);
    // The least time of each over the iterations: on a shared machine a neighbour's burst
    // lengthens one iteration, not every one.
    double series = 1e300, plain = 1e300;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& v : c.values)
            benchmark::DoNotOptimize(reduce_and_smooth(c.times, v, span, points));
        const auto middle = std::chrono::steady_clock::now();
        double sum = 0;
        for (const auto& v : c.values)
            for (double x : v) sum += x;
        benchmark::DoNotOptimize(sum);
        const auto end = std::chrono::steady_clock::now();
        series = std::min(series, std::chrono::duration<double>(middle - start).count());
        plain = std::min(plain, std::chrono::duration<double>(end - middle).count());
    }
    state.counters["span_s"] = span;
    state.counters["ratio"] = series / plain;
}
BENCHMARK(BM_SmoothingVsPlainSum)
    ->ArgNames({"span", "points"})
    ->ArgsProduct({{1, 10, 0, 60, 600, 28800}, {100, 512, 2048, 8192}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace korvi
