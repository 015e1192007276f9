// Cost of the engine per second of input from a 96-channel reader at 10 readings a second:
// one LinkData with that second's 960 data lines, then one tick. The goal is well under 1%
// of one core; "core_pct" reports the share directly.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <korvi/engine/engine.hpp>

namespace {

using namespace korvi;

constexpr std::uint32_t kChannels = 96;
constexpr std::uint32_t kPerSecond = 10;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// One second of data lines, with the reader's millisecond counter starting at t0.
std::string second_of_data(std::int64_t t0) {
    std::string out;
    out.reserve(kChannels * kPerSecond * 24);
    for (std::uint32_t k = 0; k < kPerSecond; ++k) {
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            fmt::format_to(std::back_inserter(out), "{},{},{:.3f},IR_AVG\n",
                           t0 + k * (1000 / kPerSecond), c, 21.0 + 0.01 * c + 0.001 * k);
        }
    }
    return out;
}

// An engine with a configured 96-channel reader and a running recording.
Engine connected_engine(double& now) {
    Engine engine;
    auto find = [](const std::vector<Effect>& effects, auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        for (const Effect& e : effects)
            if (const T* t = std::get_if<T>(&e)) return *t;
        return T{};
    };
    const auto scan = find(engine.start_search(now), static_cast<effects::StartScan*>(nullptr));
    const auto open = find(
        engine.handle(events::ScanFinished{{ReaderCandidate{{}, {}, {}, SimTarget{96}}}, scan.scan},
                      now),
        static_cast<effects::OpenLink*>(nullptr));
    engine.handle(events::LinkOpened{open.link}, now);
    nlohmann::json channels = nlohmann::json::array();
    for (std::uint32_t c = 0; c < kChannels; ++c) channels.push_back({{"ir_address", c}});
    const nlohmann::json info = {{"device_id", "SIM-96"},
                                 {"channels", channels},
                                 {"reader_type", "mlx_ir"},
                                 {"firmware_version", "1.3.0"},
                                 {"firmware_variant", "sim"}};
    engine.handle(events::LinkData{bytes_of(info.dump() + "\n"), open.link}, now);
    engine.handle(events::Command{cmd::StartRecording{}}, now);
    if (!engine.reader_configured()) std::abort();
    return engine;
}

void BM_EngineSecondOf96Channels(benchmark::State& state) {
    double now = 1'767'225'600.0;
    Engine engine = connected_engine(now);
    const LinkId link = engine.connection().state().link;
    // Distinct seconds of data, cycled, so the parser and the series see fresh lines.
    std::vector<std::vector<std::uint8_t>> seconds;
    for (int i = 0; i < 16; ++i) seconds.push_back(bytes_of(second_of_data(i * 1000)));
    // The readings must reach the recording, or the figure measures a shortcut.
    engine.handle(events::LinkData{seconds[0], link}, now);
    if (!engine.recording().has_samples()) {
        state.SkipWithError("the data lines were not recorded");
        return;
    }
    std::size_t i = 1;
    for (auto _ : state) {
        now += 1.0;
        auto data = engine.handle(events::LinkData{seconds[i++ % seconds.size()], link}, now);
        auto tick = engine.handle(events::Tick{}, now);
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(tick);
    }
    state.SetItemsProcessed(state.iterations() * kChannels * kPerSecond);
    // Wall time per iteration over one second of input, in percent of one core.
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineSecondOf96Channels)->Unit(benchmark::kMicrosecond);

}  // namespace
