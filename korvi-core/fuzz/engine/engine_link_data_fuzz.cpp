// Whatever a reader sends, the engine handles it: garbage on a configured link gives effects
// or nothing, never a crash, a hang or unbounded memory. The input is cut into several reads
// at the bytes 0xFF, with a tick between reads, as a serial port delivers it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <korvi/engine/engine.hpp>

namespace {

using namespace korvi;

template <class T>
T first_of(const std::vector<Effect>& effects) {
    for (const Effect& e : effects)
        if (const T* t = std::get_if<T>(&e)) return *t;
    return T{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double now = 1'767'225'600.0;
    Engine engine;
    const auto scan = first_of<effects::StartScan>(engine.start_search(now));
    const auto open = first_of<effects::OpenLink>(engine.handle(
        events::ScanFinished{{ReaderCandidate{{}, {}, {}, SimTarget{4}}}, scan.scan}, now));
    engine.handle(events::LinkOpened{open.link}, now);
    const std::string info =
        R"({"device_id":"F-1","channels":[{},{},{},{}],"has_led":true,"has_peltier":true,)"
        R"("reader_type":"mlx_ir","firmware_version":"1.3.0","firmware_variant":"f"})"
        "\n";
    engine.handle(events::LinkData{std::vector<std::uint8_t>(info.begin(), info.end()), open.link},
                  now);
    engine.handle(events::Command{cmd::StartRecording{}}, now);

    std::vector<std::uint8_t> read;
    auto flush = [&] {
        engine.handle(events::LinkData{read, open.link}, now);
        read.clear();
        now += 0.1;
        engine.handle(events::Tick{}, now);
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            flush();
        } else {
            read.push_back(data[i]);
        }
    }
    flush();
    // The engine is still usable afterwards.
    (void)engine.view(now);
    return 0;
}
