#include "plataforma/portas_usb.hpp"
#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

namespace sms::os {

namespace {

std::unexpected<Error> errno_error(int code) {
    return fail(os_error(static_cast<unsigned long>(code)));
}

std::optional<speed_t> speed_of(std::uint32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return std::nullopt;
    }
}

// A pty has no modem-control lines: that is not an open failure.
bool raise_line(int fd, int line) {
    int bits = line;
    return ::ioctl(fd, TIOCMBIS, &bits) == 0 || errno == ENOTTY;
}

} // namespace

// The descriptor a stop request writes to, so that a poll on the tty wakes at once.
struct PortaSerial::Espera {
    int despertar = -1;
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;
    explicit Espera(int fd) : despertar(fd) {}
    ~Espera() {
        if (despertar >= 0) {
            ::close(despertar);
        }
    }
};

PortaSerial::PortaSerial(std::intptr_t h) : handle_(h) {}

Result<PortaSerial> PortaSerial::open(std::string_view name, std::uint32_t baud) {
    auto speed = speed_of(baud);
    if (!speed) {
        return fail("taxa de transmissão não suportada: " + std::to_string(baud));
    }
    std::string path = serial_device_path(name).string(); // COM7 -> /dev/ttyUSB7
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno_error(errno);
    }
    PortaSerial port(fd); // closes on every failure below
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        return errno_error(errno);
    }
    port.espera_ = std::make_unique<Espera>(wake);
    // Exclusive: another program (or task) holding the port makes this open fail.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno_error(errno);
    }
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        return errno_error(errno);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return errno_error(errno);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return errno_error(errno);
    }
    ::tcflush(fd, TCIOFLUSH);
    if (!raise_line(fd, TIOCM_DTR) || !raise_line(fd, TIOCM_RTS)) {
        return errno_error(errno);
    }
    return port;
}

PortaSerial::PortaSerial(PortaSerial&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), espera_(std::move(other.espera_)) {}

PortaSerial& PortaSerial::operator=(PortaSerial&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        espera_ = std::move(other.espera_);
    }
    return *this;
}

PortaSerial::~PortaSerial() {
    close();
}

void PortaSerial::close() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    espera_.reset();
}

bool PortaSerial::is_open() const {
    return handle_ >= 0;
}

Result<std::size_t> PortaSerial::read(std::span<char> buf) {
    return read_within(buf, 100);
}

Result<std::size_t> PortaSerial::read_ready(std::span<char> buf) {
    return read_within(buf, 0);
}

Result<std::size_t> PortaSerial::read_within(std::span<char> buf, int wait_ms) {
    int fd = static_cast<int>(handle_);
    std::size_t cap = std::min(buf.size(), kMaxLeitura);
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r < 0) {
        return errno == EINTR ? Result<std::size_t>(0) : errno_error(errno);
    }
    if (r == 0) {
        return 0;
    }
    ssize_t n = ::read(fd, buf.data(), cap);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ETIMEDOUT) {
            return 0;
        }
        return errno_error(errno);
    }
    if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
        // The device went away (a pty whose other end closed reads EOF).
        return errno_error(EIO);
    }
    return static_cast<std::size_t>(n);
}

Result<bool> PortaSerial::wait_readable(std::chrono::milliseconds limit,
                                        const std::stop_token& stop) {
    const int fd = static_cast<int>(handle_);
    const int wake = espera_->despertar;
    std::stop_callback on_stop(stop, [wake] {
        std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int r = ::poll(p, 2, wait_ms);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_error(errno);
        }
        // A hang-up is readable too: the read that follows reports the device gone.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return true;
        }
        if ((p[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake, &count, sizeof count);
            continue; // stop_requested() says it
        }
        if (r == 0 && wait_ms == 0) {
            return false;
        }
    }
}

Result<> PortaSerial::write(std::string_view bytes) {
    int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno_error(errno);
        }
        // Output full: wait the write time-out once, then give up.
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, 100);
        if (r == 0) {
            return errno_error(ETIMEDOUT);
        }
        if (r < 0 && errno != EINTR) {
            return errno_error(errno);
        }
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            return errno_error(EIO);
        }
    }
    if (::tcdrain(fd) != 0 && errno != EINTR) {
        return errno_error(errno);
    }
    return {};
}

} // namespace sms::os
