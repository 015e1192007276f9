/*
 * Prepares one runtime for a test: a temporary folder, an environment that points into it, and
 * options whose hooks record into shared state. The constructor starts nothing, so a test can
 * still change the options. start() then hands a copy of them to the thread, and stop() sets the
 * flag they share and joins.
 */
#include "runtime/support/runtime_run.hpp"

#include <random>

#include <fmt/format.h>

namespace korvi::test {

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("korvi-runtime-{:08x}{:08x}", random(), random());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {
class CountedHold final : public SleepHold {
  public:
    explicit CountedHold(std::shared_ptr<std::atomic<int>> held) : held_(std::move(held)) {
        ++*held_;
    }
    ~CountedHold() override { --*held_; }

  private:
    std::shared_ptr<std::atomic<int>> held_;
};
}  // namespace

TakeSleepHold HoldCounter::taker() {
    // Captures the shared counters and not `this`, so a hold may outlive the HoldCounter. After
    // two are taken and one is dropped, taken is 2 and held is 1.
    return [taken = taken_, held = held_]() -> Result<std::unique_ptr<SleepHold>> {
        ++*taken;
        return std::unique_ptr<SleepHold>(std::make_unique<CountedHold>(held));
    };
}

RuntimeRun::RuntimeRun(std::map<std::string, std::string> env) : env_(std::move(env)) {
    // emplace leaves an existing key alone, so a value given in `env` wins over these defaults.
    env_.emplace("XDG_DATA_HOME", (dir.path() / "data").string());
    env_.emplace("XDG_CACHE_HOME", (dir.path() / "cache").string());
    env_.emplace("HOME", dir.path().string());
    auto [s, r] = make_inbox();
    sender = s;
    receiver_ = std::move(r);
    options_.env = [env = env_](const char* name) -> std::optional<std::string> {
        if (auto it = env.find(name); it != env.end()) return it->second;
        return std::nullopt;
    };
    options_.sleep_hold = holds.taker();
    options_.reveal = [mutex = reveal_mutex_,
                       revealed = revealed_](const std::string& text) -> Status {
        std::lock_guard lock(*mutex);
        revealed->push_back(text);
        return {};
    };
    options_.utc_offset = [] { return 3600; };
    // No real serial ports or Bluetooth in these runs.
    options_.links.list_ports = [] {
        return Result<std::vector<SerialPortInfo>>(std::vector<SerialPortInfo>{});
    };
    options_.links.bus_address = "unix:path=/nonexistent/korvi-no-bus";
    options_.stop = stop_;
}

RuntimeRun::~RuntimeRun() {
    stop();
}

void RuntimeRun::start() {
    // The receiver is moved away, so a run can be started only once; changes to options() after
    // this don't reach the thread.
    thread_ = std::thread([this, receiver = std::move(receiver_), options = options_]() mutable {
        run_runtime(app, sender, std::move(receiver), std::move(options));
    });
}

void RuntimeRun::stop() {
    stop_->store(true);
    // The check lets stop() run before start() or twice, as when the destructor follows an
    // explicit stop.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> RuntimeRun::revealed() const {
    std::lock_guard lock(*reveal_mutex_);
    return *revealed_;
}

}  // namespace korvi::test
