// Start-up of the program under Xvfb: from starting the process to the page's first "state"
// event, against a bare WebKitGTK window loading an empty page, measured in the same run and
// in turns. Goal: under 1 s, and at most 1.5 times the bare window.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvi::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

struct Display {
    Display() {
        xvfb.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                              "1280x1024x24", "-nolisten", "tcp"},
                     std::map<std::string, std::string>{}, 3, "/dev/null");
        if (auto number = xvfb->read_line(15s)) name = ":" + *number;
        bus.emplace(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=3"},
            std::map<std::string, std::string>{}, 3, "/dev/null");
        if (auto address = bus->read_line(10s)) bus_address = *address;
        home = fs::temp_directory_path() / ("korvi-startup-bench-" + std::to_string(getpid()));
        fs::create_directories(home);
    }
    ~Display() { fs::remove_all(home); }

    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", name},
                {"GDK_BACKEND", "x11"},
                {"NO_AT_BRIDGE", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                {"DBUS_SYSTEM_BUS_ADDRESS", bus_address},
                {"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"KORVI_SIM", "1"}};
    }

    std::optional<ChildProcess> xvfb, bus;
    std::string name, bus_address;
    fs::path home;
};

// Seconds from starting `argv` to its first line that holds `marker`; none within 20 s.
std::optional<double> time_to(const Display& display, const std::string& program, int fd,
                              const std::string& marker) {
    auto start = Clock::now();
    ChildProcess child({program}, display.env(), fd,
                       fd == 2 ? std::nullopt : std::optional<std::string>("/dev/null"));
    while (auto line = child.read_line(20s))
        if (line->find(marker) != std::string::npos)
            return std::chrono::duration<double>(Clock::now() - start).count();
    return std::nullopt;
}

void StartupToFirstState(benchmark::State& state) {
    static Display display;
    if (display.name.empty()) return state.SkipWithError("Xvfb gave no display");
    const std::string dir = std::string(KORVI_BINARY_DIR) + "/korvi-telemetry/";
    double program_total = 0, bare_total = 0, worst = 0;
    for (auto _ : state) {
        auto bare = time_to(display, dir + "korvi-bare-webview", 1, "loaded");
        auto program =
            time_to(display, dir + "korvi-telemetry-testpage", 2, "korvi-test: first state");
        if (!bare || !program) return state.SkipWithError("a window did not come up within 20 s");
        state.SetIterationTime(*program);
        program_total += *program;
        bare_total += *bare;
        worst = std::max(worst, *program);
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["program_ms"] = 1000 * program_total / n;
    state.counters["bare_window_ms"] = 1000 * bare_total / n;
    state.counters["ratio"] = program_total / bare_total;
    state.counters["worst_ms"] = 1000 * worst;
}
BENCHMARK(StartupToFirstState)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
