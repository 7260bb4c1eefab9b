#include "plataforma/serial_posix.hpp"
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
#include <thread>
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

Result<> write_with(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                    const ChamadasTty& calls) {
    const auto timed_out = [&calls] {
        calls.flush_output();
        return errno_error(ETIMEDOUT);
    };
    while (!bytes.empty()) {
        const EscritaTty w = calls.write_some(bytes);
        const bool full = w.error == EAGAIN || w.error == EWOULDBLOCK;
        if (w.error != 0 && !full && w.error != EINTR) {
            return errno_error(w.error);
        }
        bytes.remove_prefix(std::min(w.done, bytes.size()));
        if (bytes.empty()) {
            break;
        }
        const auto now = calls.now();
        if (now >= deadline) {
            return timed_out();
        }
        if (full) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (const int error = calls.wait_writable(left); error != 0) {
                return errno_error(error);
            }
        }
    }
    // Sent when the driver's queue is empty; a device that stopped taking data keeps it full
    // (a USB modem whose bulk OUT transfers never complete), where tcdrain would wait forever.
    for (;;) {
        const auto [error, left] = calls.out_queue();
        // A tty whose driver cannot count its output: nothing to wait for. A Linux pty counts
        // none (TIOCOUTQ answers 0 even with the other side not reading, and tcdrain returns
        // at once); a descriptor that is no tty answers ENOTTY.
        if (error == ENOTTY || error == EINVAL) {
            return {};
        }
        if (error != 0 && error != EINTR) {
            return errno_error(error);
        }
        if (error == 0 && left <= 0) {
            return {};
        }
        if (calls.now() >= deadline) {
            return timed_out();
        }
        calls.sleep(kOlharSaida);
    }
}

// The descriptor a stop request writes to, so that a poll on the tty wakes at once.
struct PortaSerial::Espera {
    int despertar = -1;
    std::uint32_t baud = 0; // bounds a write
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
    port.espera_->baud = baud;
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
    const int fd = static_cast<int>(handle_);
    ChamadasTty calls;
    calls.write_some = [fd](std::string_view rest) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        return n < 0 ? EscritaTty{errno, 0} : EscritaTty{0, static_cast<std::size_t>(n)};
    };
    calls.wait_writable = [fd](std::chrono::milliseconds limit) {
        pollfd p{fd, POLLOUT, 0};
        const int r =
            ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, INT_MAX)));
        if (r < 0) {
            return errno == EINTR ? 0 : errno;
        }
        return (p.revents & (POLLHUP | POLLERR)) != 0 ? EIO : 0;
    };
    calls.out_queue = [fd]() -> std::pair<int, int> {
        int n = 0;
        if (::ioctl(fd, TIOCOUTQ, &n) != 0) {
            return {errno, 0};
        }
        return {0, n};
    };
    // Fails only on a device already gone, which the next call reports.
    calls.flush_output = [fd] { (void)::tcflush(fd, TCOFLUSH); };
    calls.now = [] { return std::chrono::steady_clock::now(); };
    calls.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return write_with(
        bytes, std::chrono::steady_clock::now() + write_limit(bytes.size(), espera_->baud), calls);
}

} // namespace sms::os
