#include "link/support/pty_reader.hpp"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace korvi::test {

PtyReader::PtyReader() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    port_ = name;
}

PtyReader::~PtyReader() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyReader::send(std::string_view bytes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!bytes.empty() && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    if (!bytes.empty()) throw std::runtime_error("the port took no more bytes");
}

void PtyReader::read_available(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        received_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtyReader::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        read_available(std::chrono::milliseconds(10));
    }
    return true;
}

const std::string& PtyReader::received() {
    read_available(std::chrono::milliseconds(0));
    return received_;
}

void PtyReader::hang_up() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

}  // namespace korvi::test
