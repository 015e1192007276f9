// Writing the view of a busy live session: a KORVI-96 with block references and board
// sensors, a page of annotations and every kind of notice, into one reused buffer.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "korvi/wire/view_json.hpp"

namespace {

using namespace korvi;

View live_96() {
    View v;
    v.link = {LinkPhase::connected, Transport::ble};
    v.reader = ReaderView{"E66138AB",
                          "Bench 96",
                          "KT-2024-0007",
                          "IR SMD (MLX90632)",
                          "1.4.2",
                          ReaderModel::korvi_96,
                          12,
                          8,
                          96,
                          true,
                          true,
                          true,
                          true,
                          4,
                          99,
                          IrMode::extended,
                          true};
    for (std::uint32_t id = 0; id < 96; ++id) {
        const char row = static_cast<char>('A' + id / 12);
        v.channels.push_back(
            ChannelView{id, ChannelKind::physical, fmt::format("{}{}", row, id % 12 + 1), "#E4572E",
                        ChannelStatus::active, 36.5 + id * 0.0173, 86399.5 + id * 0.001,
                        std::nullopt, fmt::format("T{:04}", id), 40, 86400, id == 5,
                        id == 7 ? std::optional<std::uint8_t>(12) : std::nullopt});
    }
    for (std::uint32_t n = 0; n < 2; ++n)
        v.channels.push_back(ChannelView{100 + n, ChannelKind::block_ref,
                                         fmt::format("BlockRef{}", n), "#6B6A64",
                                         ChannelStatus::active, 37.02, 86399.75, std::nullopt,
                                         std::nullopt, 0, 86400, false, std::nullopt});
    v.recording = {false,
                   true,
                   true,
                   "/home/user/Documents/KORVI/AllChannels-2026-01-31T09-15-00.csv",
                   save_to::File{"/home/user/Documents/KORVI/AllChannels-2026-01-31T09-15-00.csv"},
                   "AllChannels-2026-01-31T09-15-00.csv",
                   Extent{0, 86399.9},
                   8640000};
    v.temp_control = {true, 37, 37.02};
    v.led_percent = 40;
    v.board_temps = true;
    for (std::uint32_t i = 0; i < 40; ++i)
        v.annotations.push_back(
            AnnotationView{i, i * 1800.25, fmt::format("Sample {} added — “tube {}”", i, i),
                           i % 3 ? std::optional<std::uint32_t>(i) : std::nullopt});
    v.status = "Recording from Bench 96.";
    const char* titles[] = {"Calibration Error", "Outside Calibrated Range", "Device Error",
                            "Reader Disconnected", "Computer Was Asleep"};
    for (std::uint8_t k = 0; k < 5; ++k) {
        NoticeBanner b{static_cast<NoticeKind>(k),
                       titles[k],
                       fmt::format("{} channels affected", 8),
                       "A3: the sensor reported a fault",
                       {}};
        for (int e = 0; e < 8; ++e)
            b.entries.push_back(fmt::format("A{}: the sensor reported a fault", e + 1));
        v.notices.push_back(std::move(b));
    }
    v.brightness_searches = {BrightnessSearchView{5, "A6"}};
    v.cloud.account = Account{"uid123", "user@example.com", "A User", "https://example.com/a.png"};
    v.cloud.recording = "Bench 96 run";
    v.cloud.recording_id = "-NxAbCdEf";
    v.cloud.status = ProjectStatus::live;
    v.cloud.suggested_name = "Bench 96 run";
    v.cloud.projects_rev = 7;
    v.discovered = {DiscoveredView{"E66138AB", Transport::ble, true},
                    DiscoveredView{"COM5", Transport::usb, false}};
    v.toolbar = {true, false, true, false, ToolbarReaderState::ready};
    v.share_usage = true;
    return v;
}

void BM_ViewJson96(benchmark::State& state) {
    const View view = live_96();
    std::string buffer;
    for (auto _ : state) {
        write_view(view, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_ViewJson96)->Unit(benchmark::kMicrosecond);

// The same with a fresh string per view, as the runtime's publish does.
void BM_ViewJson96Fresh(benchmark::State& state) {
    const View view = live_96();
    for (auto _ : state) {
        std::string text = serialize_view(view);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ViewJson96Fresh)->Unit(benchmark::kMicrosecond);

}  // namespace
