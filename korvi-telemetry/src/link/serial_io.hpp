// A serial port opened exclusively, raw, at the readers' speed, with timed reads and writes.
//
// Plain termios rather than the port library: its blocking read returns 0 both when the time
// runs out and when the device hangs up, and a link must tell the two apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "korvi/common/result.hpp"

namespace korvi {

class SerialIo {
  public:
    enum class Outcome { done, timed_out, hung_up, failed };
    struct Io {
        Io(Outcome o, std::size_t n = 0, std::string e = {})
            : outcome(o), bytes(n), error(std::move(e)) {}
        Outcome outcome;
        std::size_t bytes;
        std::string error;  // the system's text, for `failed`
    };

    static constexpr int kBaudRate = 921600;

    // Opens at 921600 baud, 8 data bits, no parity, one stop bit, no flow control. The port
    // is locked against every other open by this program (and, with TIOCEXCL, by others).
    static Result<SerialIo> open(const std::string& path);

    SerialIo(SerialIo&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SerialIo& operator=(SerialIo&& other) noexcept;
    SerialIo(const SerialIo&) = delete;
    SerialIo& operator=(const SerialIo&) = delete;
    ~SerialIo();

    // Waits up to `timeout` for input, then reads what is there.
    Io read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);
    // Waits up to `timeout` until the port takes data, then makes one write.
    Io write(std::string_view bytes, std::chrono::milliseconds timeout);
    // Drops whatever waits in either direction.
    void clear_buffers();

  private:
    explicit SerialIo(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace korvi
