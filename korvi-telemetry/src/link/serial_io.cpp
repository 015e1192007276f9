#include "serial_io.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvi {
namespace {

constexpr std::string_view kInUse = "the port is in use";

std::string system_text(int err) {
    return std::strerror(err);
}

}  // namespace

Result<SerialIo> SerialIo::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Another holder's TIOCEXCL refuses the open itself for everyone but root.
    if (fd < 0) return error(errno == EBUSY ? std::string(kInUse) : system_text(errno));
    SerialIo port(fd);
    // The lock keeps a probe from stealing a live link's bytes; TIOCEXCL keeps other programs
    // out as well (it does not bind root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return error(errno == EWOULDBLOCK ? std::string(kInUse) : system_text(errno));
    }
    if (::ioctl(fd, TIOCEXCL) != 0) return error(system_text(errno));

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return error(system_text(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B921600) != 0 || ::cfsetospeed(&tio, B921600) != 0)
        return error(system_text(errno));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return error(system_text(errno));
    return port;
}

SerialIo& SerialIo::operator=(SerialIo&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SerialIo::~SerialIo() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

SerialIo::Io SerialIo::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR) return {Outcome::timed_out};
        return {Outcome::failed, 0, system_text(errno)};
    }
    if (ready == 0) return {Outcome::timed_out};
    if ((p.revents & POLLNVAL) != 0) return {Outcome::failed, 0, system_text(EBADF)};
    const bool hup = (p.revents & (POLLHUP | POLLERR)) != 0;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {Outcome::done, static_cast<std::size_t>(n)};
    if (n == 0) return {Outcome::hung_up};
    if (errno == EAGAIN || errno == EINTR)
        return hup ? Io{Outcome::hung_up} : Io{Outcome::timed_out};
    // A device that went away fails its reads with EIO once it has hung up.
    if (hup && errno == EIO) return {Outcome::hung_up};
    return {Outcome::failed, 0, system_text(errno)};
}

SerialIo::Io SerialIo::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR) return {Outcome::timed_out};
        return {Outcome::failed, 0, system_text(errno)};
    }
    if (ready == 0) return {Outcome::timed_out};
    if ((p.revents & POLLNVAL) != 0) return {Outcome::failed, 0, system_text(EBADF)};
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return {Outcome::done, static_cast<std::size_t>(n)};
    if (errno == EAGAIN || errno == EINTR) return {Outcome::timed_out};
    return {Outcome::failed, 0, system_text(errno)};
}

void SerialIo::clear_buffers() {
    ::tcflush(fd_, TCIOFLUSH);
}

}  // namespace korvi
