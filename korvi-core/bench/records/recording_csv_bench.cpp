// An 8-hour, 96-channel recording at 10 readings a second (27.6 million samples): written to
// CSV, read back for review, and compared with writing as many bytes with a plain buffered write.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "korvi/records/csv_export.hpp"
#include "korvi/records/review.hpp"

namespace {

constexpr std::size_t kChannels = 96;
constexpr std::size_t kRows = 8 * 3600 * 10;

const korvi::CsvExport& recording() {
    static const korvi::CsvExport e = [] {
        korvi::CsvExport out;
        out.parameters = {{"KORVI Vovuduviv", "0.11.18"}, {"Project", "Eight hours"}};
        out.annotations = std::vector<korvi::AnnotationRow>{
            {"0.00", "Global", "Session start: 2024-03-01T09:00:00.000000"}};
        for (std::size_t c = 0; c < kChannels; ++c) {
            korvi::CsvColumn col;
            col.label = std::string(1, static_cast<char>('A' + c / 12)) + std::to_string(c % 12 + 1);
            col.times.resize(kRows);
            col.values.resize(kRows);
            for (std::size_t i = 0; i < kRows; ++i) {
                // Readings arrive a few milliseconds apart per channel, as a reader sends them.
                col.times[i] = static_cast<double>(i) * 0.1 + static_cast<double>(c) * 0.00013;
                col.values[i] = 25.0 + 10.0 * std::sin(static_cast<double>(i) * 1e-4 + c) +
                                static_cast<double>((i * 7919 + c * 104729) % 1000) * 1e-4;
            }
            out.channels.push_back(std::move(col));
        }
        return out;
    }();
    return e;
}

const std::string& recording_csv() {
    static const std::string csv = *korvi::write_recording_csv(recording());
    return csv;
}

// Writes bytes to a scratch file through stdio's buffer and flushes it to the page cache.
void buffered_write(const std::string& bytes) {
    char path[] = "/tmp/korvi-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    FILE* f = fdopen(fd, "wb");
    static char buffer[1 << 16];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    unlink(path);
}

void BM_WriteRecordingCsv(benchmark::State& state) {
    const auto& e = recording();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto csv = korvi::write_recording_csv(e);
        bytes = csv->size();
        benchmark::DoNotOptimize(csv->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["samples"] = static_cast<double>(kChannels * kRows);
}

void BM_WriteRecordingCsvToFile(benchmark::State& state) {
    const auto& e = recording();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto csv = korvi::write_recording_csv(e);
        buffered_write(*csv);
        bytes = csv->size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

// The yardstick: the same number of bytes, already made, through a plain buffered write.
void BM_PlainBufferedWrite(benchmark::State& state) {
    const std::string bytes(recording_csv().size(), 'x');
    for (auto _ : state) buffered_write(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}

void BM_ReadRecordingCsv(benchmark::State& state) {
    const auto& csv = recording_csv();
    for (auto _ : state) {
        auto review = korvi::Review::from_csv(csv, korvi::ReviewKey::file("/tmp/eight.csv"), {});
        if (!review || review->channels.size() != kChannels) std::abort();
        benchmark::DoNotOptimize(review->channels.begin()->second.times.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(csv.size() * state.iterations()));
}

// One pass each: a pass is a second or more, and the whole run stays near a minute.
BENCHMARK(BM_WriteRecordingCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteRecordingCsvToFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadRecordingCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
