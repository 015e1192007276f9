// The simulator's cost per 50 ms tick: it runs on the runtime's executor beside everything else.
#include <benchmark/benchmark.h>

#include "korvi/sim/sim_reader.hpp"

namespace {

void BM_SimTick(benchmark::State& state) {
    korvi::SimReader sim(static_cast<std::uint64_t>(state.range(0)));
    sim.handle_command("ir boardtemp on");
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = sim.generate(0.05);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SimTick)->Arg(4)->Arg(24)->Arg(96);

void BM_SimInfo(benchmark::State& state) {
    korvi::SimReader sim(96);
    for (auto _ : state) {
        sim.handle_command("configjson");
        benchmark::DoNotOptimize(sim.generate(0).size());
    }
}
BENCHMARK(BM_SimInfo);

}  // namespace
