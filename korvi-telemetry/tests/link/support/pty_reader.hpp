// A pseudo-terminal pair whose master side plays a reader on a serial port.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvi::test {

class PtyReader {
  public:
    PtyReader();
    ~PtyReader();
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    // The port name a link opens.
    const std::string& port() const { return port_; }

    // Sends bytes as the reader; waits up to a second for room.
    void send(std::string_view bytes);

    // Reads what the link wrote until `text` has arrived (true) or the time is up (false);
    // everything read is kept in `received()`.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Whatever the link wrote so far, after reading what is waiting without blocking.
    const std::string& received();

    // The reader goes away: the master side closes and the port hangs up.
    void hang_up();

  private:
    void read_available(std::chrono::milliseconds wait);
    int master_ = -1;
    int slave_ = -1;  // held open so the master side never reads EIO while no link is open
    std::string port_;
    std::string received_;
};

}  // namespace korvi::test
