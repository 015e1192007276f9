// One runtime on its own thread with a fake shell, a private folder tree and a chosen
// environment; stopped and joined when this goes.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvi/runtime/runtime.hpp"
#include "runtime/support/fake_app.hpp"

namespace korvi::test {

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Holds that the keep-awake thread takes, counted.
class HoldCounter {
  public:
    TakeSleepHold taker();
    int taken() const { return taken_->load(); }
    int held() const { return held_->load(); }

  private:
    std::shared_ptr<std::atomic<int>> taken_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

class RuntimeRun {
  public:
    // XDG folders inside the temporary folder; no simulator unless `env` names one.
    explicit RuntimeRun(std::map<std::string, std::string> env = {});
    ~RuntimeRun();

    RuntimeOptions& options() { return options_; }
    // Starts the runtime thread with the options as they are now.
    void start();
    // Sets the stop flag and joins the thread.
    void stop();

    FakeApp app;
    InboxSender sender;
    TempDir dir;
    HoldCounter holds;
    std::vector<std::string> revealed() const;

  private:
    std::map<std::string, std::string> env_;
    RuntimeOptions options_;
    InboxReceiver receiver_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> reveal_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> revealed_ =
        std::make_shared<std::vector<std::string>>();
    std::thread thread_;
};

}  // namespace korvi::test
