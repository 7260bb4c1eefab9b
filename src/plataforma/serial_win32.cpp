#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace sms::os {

namespace {

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

std::unexpected<Error> win_error(DWORD code) {
    return fail(error_text(code));
}

std::unexpected<Error> last_win_error() {
    return win_error(GetLastError());
}

// Wine's serial driver cannot set the lines of a pty: "not supported" is not an open failure.
bool raise_line(HANDLE h, DWORD func) {
    return EscapeCommFunction(h, func) || GetLastError() == ERROR_NOT_SUPPORTED;
}

} // namespace

Result<PortaSerial> PortaSerial::open(std::string_view name, std::uint32_t baud) {
    std::string path(name);
    if (path.empty() || path.front() != '\\') {
        path = "\\\\.\\" + path; // COM10 and above only open this way
    }
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return last_win_error();
    }
    PortaSerial port(reinterpret_cast<std::intptr_t>(h)); // closes on every failure below

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        return last_win_error();
    }
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
        return last_win_error();
    }
    // Synchronous handle: 100 ms when quiet, about 10 ms after the last byte otherwise.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 10;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 100;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(h, &t)) {
        return last_win_error();
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (!raise_line(h, SETDTR) || !raise_line(h, SETRTS)) {
        return last_win_error();
    }
    return port;
}

PortaSerial::PortaSerial(PortaSerial&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

PortaSerial& PortaSerial::operator=(PortaSerial&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PortaSerial::~PortaSerial() {
    close();
}

void PortaSerial::close() noexcept {
    if (handle_ != -1) {
        CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

bool PortaSerial::is_open() const {
    return handle_ != -1;
}

Result<std::size_t> PortaSerial::read(std::span<char> buf) {
    HANDLE h = as_handle(handle_);
    DWORD cap = static_cast<DWORD>(std::min(buf.size(), kMaxLeitura));
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), cap, &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_TIMEOUT || code == ERROR_OPERATION_ABORTED) {
            return 0;
        }
        return win_error(code);
    }
    if (got == 0) {
        // An unplugged device keeps reading 0 bytes; only ClearCommError tells.
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(h, &errors, &stat)) {
            return last_win_error();
        }
    }
    return static_cast<std::size_t>(got);
}

Result<std::size_t> PortaSerial::read_within(std::span<char> buf, int wait_ms) {
    if (wait_ms > 0) {
        return read(buf);
    }
    // The driver's input count says what has arrived; a failing ClearCommError is a device
    // that went away.
    HANDLE h = as_handle(handle_);
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) {
        return last_win_error();
    }
    if (stat.cbInQue == 0) {
        return 0;
    }
    DWORD cap = static_cast<DWORD>(
        std::min<std::size_t>({buf.size(), kMaxLeitura, static_cast<std::size_t>(stat.cbInQue)}));
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), cap, &got, nullptr)) {
        return last_win_error();
    }
    return static_cast<std::size_t>(got);
}

Result<std::size_t> PortaSerial::read_ready(std::span<char> buf) {
    return read_within(buf, 0);
}

Result<> PortaSerial::write(std::string_view bytes) {
    HANDLE h = as_handle(handle_);
    while (!bytes.empty()) {
        DWORD done = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) {
            return last_win_error();
        }
        if (done == 0) {
            return win_error(ERROR_TIMEOUT);
        }
        bytes.remove_prefix(done);
    }
    if (!FlushFileBuffers(h)) {
        return last_win_error();
    }
    return {};
}

} // namespace sms::os
