#pragma once
// Serial port: opened exclusively, 8N1 without flow control, reads bounded to 512 bytes and
// 100 ms. Between reads a caller may sleep until bytes arrive (wait_readable), which a stop
// request ends at once. Errors carry the OS's own text.

#include "plataforma/erro.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace sms::os {

class PortaSerial {
public:
    static constexpr std::size_t kMaxLeitura = 512;

    // POSIX: a device path (/dev/ttyUSB0, a pty) or a name as serial_device_path() maps it
    // (COM7 -> /dev/ttyUSB7). Windows: a COM name such as COM7 (opened as
    // \\.\COM7 so that COM10 and above work) or a full device path beginning with '\'.
    // DTR and then RTS are raised; a port without modem-control lines is accepted.
    static Result<PortaSerial> open(std::string_view name, std::uint32_t baud);

    PortaSerial(PortaSerial&& other) noexcept;
    PortaSerial& operator=(PortaSerial&& other) noexcept;
    PortaSerial(const PortaSerial&) = delete;
    PortaSerial& operator=(const PortaSerial&) = delete;
    ~PortaSerial();

    // Up to buf.size() (at most 512) bytes; waits at most 100 ms and returns as soon as data is
    // there. 0 is a quiet port. An unplugged device is an error.
    Result<std::size_t> read(std::span<char> buf);
    // Only what has already arrived, without waiting (0 when nothing has).
    Result<std::size_t> read_ready(std::span<char> buf);
    // All of bytes, handed to the device and sent by its driver within the time on the wire
    // plus a second. A device that stops taking data fails with the OS's time-out text, and
    // what its driver still holds is discarded.
    Result<> write(std::string_view bytes);
    // Sleeps until bytes can be read (true), limit passes or stop is requested (false). A device
    // that went away is an error here or in the next read.
    Result<bool> wait_readable(std::chrono::milliseconds limit, const std::stop_token& stop);

    bool is_open() const;

private:
    // A file descriptor or a HANDLE; -1 (also INVALID_HANDLE_VALUE) when closed.
    // The waiting side of the port (POSIX: the stop's wake-up descriptor; Windows: the comm
    // event wait and the stop event), one per platform file.
    struct Espera;

    explicit PortaSerial(std::intptr_t h);
    void close() noexcept;
    Result<std::size_t> read_within(std::span<char> buf, int wait_ms);

    std::intptr_t handle_ = -1;
    std::unique_ptr<Espera> espera_;
};

} // namespace sms::os
