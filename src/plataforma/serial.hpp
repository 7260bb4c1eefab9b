#pragma once
// Serial port: opened exclusively, 8N1 without flow control, reads bounded to 512 bytes and
// 100 ms. Errors carry the OS's own text.

#include "plataforma/erro.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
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
    // All of bytes, then flushed to the device.
    Result<> write(std::string_view bytes);

    bool is_open() const;

private:
    // A file descriptor or a HANDLE; -1 (also INVALID_HANDLE_VALUE) when closed.
    explicit PortaSerial(std::intptr_t h) : handle_(h) {}
    void close() noexcept;
    Result<std::size_t> read_within(std::span<char> buf, int wait_ms);

    std::intptr_t handle_ = -1;
};

} // namespace sms::os
