// Programs the window test starts and stops itself: Xvfb, a private session bus and the
// program under test, each with its output read through a pipe and every wait bounded.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvi::testing {

class ChildProcess {
  public:
    // Starts `argv` with the current environment changed by `env`. `read_fd` is where the
    // child writes what the test reads (1 for standard output, or another descriptor number
    // the child is told about); standard error goes to `stderr_path` when given.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
                 int read_fd = 1, std::optional<std::string> stderr_path = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line the child wrote, or none once `timeout` passed or the pipe closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Its exit code (128 + signal when killed), or none when it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill_now();

  private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace korvi::testing
