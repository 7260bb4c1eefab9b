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
    return fail(os_error(code));
}

std::unexpected<Error> last_win_error() {
    return win_error(GetLastError());
}

// Wine's serial driver cannot set the lines of a pty: "not supported" is not an open failure.
bool raise_line(HANDLE h, DWORD func) {
    return EscapeCommFunction(h, func) || GetLastError() == ERROR_NOT_SUPPORTED;
}

// Bytes the driver holds; a failing ClearCommError is a device that went away.
Result<DWORD> queued(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) {
        return last_win_error();
    }
    return stat.cbInQue;
}

// How long a read of bytes already there or a write may take before it is given up: the
// handle's own time-outs end both well before (100 ms).
constexpr DWORD kLimiteOperacao = 2000;
constexpr std::int64_t kVerificacao = 5000;

// An overlapped read or write, finished like a synchronous call: false with GetLastError set.
BOOL finish(HANDLE h, BOOL started, OVERLAPPED& ov, DWORD& done) {
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        return FALSE;
    }
    if (WaitForSingleObject(ov.hEvent, kLimiteOperacao) != WAIT_OBJECT_0) {
        CancelIoEx(h, &ov);
    }
    return GetOverlappedResult(h, &ov, &done, TRUE);
}

} // namespace

// The comm event wait (EV_RXCHAR) outlives one call: a wait that timed out stays pending and
// is taken up again by the next one. `parar` is set by a stop request.
struct PortaSerial::Espera {
    HANDLE parar = nullptr;
    HANDLE evento = nullptr; // the comm wait's
    HANDLE io = nullptr;     // reads and writes
    OVERLAPPED ov{};
    DWORD mascara = 0;
    bool pendente = false;

    Espera() = default;
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;
    ~Espera() {
        for (HANDLE e : {parar, evento, io}) {
            if (e != nullptr) {
                CloseHandle(e);
            }
        }
    }
    bool ok() const { return parar != nullptr && evento != nullptr && io != nullptr; }
};

PortaSerial::PortaSerial(std::intptr_t h) : handle_(h) {}

Result<PortaSerial> PortaSerial::open(std::string_view name, std::uint32_t baud) {
    std::string path(name);
    if (path.empty() || path.front() != '\\') {
        path = "\\\\.\\" + path; // COM10 and above only open this way
    }
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return last_win_error();
    }
    PortaSerial port(reinterpret_cast<std::intptr_t>(h)); // closes on every failure below
    port.espera_ = std::make_unique<Espera>();
    port.espera_->parar = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port.espera_->evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port.espera_->io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!port.espera_->ok()) {
        return last_win_error();
    }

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
    // Reads take only what has arrived (wait_readable sleeps before them); these bound a read
    // and a write all the same.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 10;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 100;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(h, &t)) {
        return last_win_error();
    }
    if (!SetCommMask(h, EV_RXCHAR)) {
        return last_win_error();
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (!raise_line(h, SETDTR) || !raise_line(h, SETRTS)) {
        return last_win_error();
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
    if (handle_ != -1) {
        HANDLE h = as_handle(handle_);
        if (espera_ && espera_->pendente) {
            // The pending wait writes into espera_: let it end before that goes.
            CancelIoEx(h, &espera_->ov);
            DWORD n = 0;
            if (WaitForSingleObject(espera_->evento, kLimiteOperacao) == WAIT_OBJECT_0) {
                GetOverlappedResult(h, &espera_->ov, &n, FALSE);
                espera_->pendente = false;
            }
        }
        CloseHandle(h);
        handle_ = -1;
    }
    if (espera_ && espera_->pendente) {
        (void)espera_.release(); // still written to by the system: kept rather than freed
    }
    espera_.reset();
}

bool PortaSerial::is_open() const {
    return handle_ != -1;
}

Result<std::size_t> PortaSerial::read(std::span<char> buf) {
    auto ready = wait_readable(std::chrono::milliseconds(100), std::stop_token());
    if (!ready) {
        return std::unexpected(std::move(ready.error()));
    }
    return *ready ? read_within(buf, 0) : Result<std::size_t>(0);
}

Result<std::size_t> PortaSerial::read_within(std::span<char> buf, int /*wait_ms*/) {
    // Only as many bytes as the driver holds, so the read completes at once (overlapped
    // reads that have to wait misbehave under Wine).
    HANDLE h = as_handle(handle_);
    auto in = queued(h);
    if (!in) {
        return std::unexpected(std::move(in.error()));
    }
    if (*in == 0) {
        return 0;
    }
    DWORD cap = static_cast<DWORD>(
        std::min<std::size_t>({buf.size(), kMaxLeitura, static_cast<std::size_t>(*in)}));
    OVERLAPPED ov{};
    ov.hEvent = espera_->io;
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (!finish(h, ReadFile(h, buf.data(), cap, nullptr, &ov), ov, got)) {
        DWORD code = GetLastError();
        if (code == ERROR_TIMEOUT || code == ERROR_OPERATION_ABORTED) {
            return 0;
        }
        return win_error(code);
    }
    return static_cast<std::size_t>(got);
}

Result<std::size_t> PortaSerial::read_ready(std::span<char> buf) {
    return read_within(buf, 0);
}

Result<bool> PortaSerial::wait_readable(std::chrono::milliseconds limit,
                                        const std::stop_token& stop) {
    HANDLE h = as_handle(handle_);
    Espera& e = *espera_;
    // Set again by the callback below when this token is (or gets) stopped; an earlier token's
    // stop must not keep waking this wait.
    ResetEvent(e.parar);
    std::stop_callback on_stop(stop, [ev = e.parar] { SetEvent(ev); });
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        auto in = queued(h);
        if (!in) {
            return std::unexpected(std::move(in.error()));
        }
        if (*in > 0) {
            return true;
        }
        if (!e.pendente) {
            e.ov = OVERLAPPED{};
            e.ov.hEvent = e.evento;
            ResetEvent(e.evento);
            e.mascara = 0;
            if (!WaitCommEvent(h, &e.mascara, &e.ov)) {
                if (GetLastError() != ERROR_IO_PENDING) {
                    return last_win_error();
                }
                e.pendente = true;
                // A byte may have come between the count and the wait.
                in = queued(h);
                if (!in) {
                    return std::unexpected(std::move(in.error()));
                }
                if (*in > 0) {
                    return true; // the wait stays pending for the next call
                }
            } else {
                continue; // an event already: count again
            }
        }
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Wine does not end the wait when the pty goes away: the device is looked at again
        // every few seconds, so an unplug is noticed within that.
        DWORD wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, kVerificacao));
        HANDLE both[2] = {e.evento, e.parar};
        DWORD r = WaitForMultipleObjects(2, both, FALSE, wait_ms);
        if (r == WAIT_OBJECT_0) {
            DWORD n = 0;
            BOOL ok = GetOverlappedResult(h, &e.ov, &n, FALSE);
            DWORD code = ok ? ERROR_SUCCESS : GetLastError();
            if (code == ERROR_IO_INCOMPLETE) {
                // Wine may signal the event of a wait still in progress: it stays pending and
                // sets the event again when it ends.
                ResetEvent(e.evento);
                continue;
            }
            e.pendente = false;
            if (!ok && code != ERROR_OPERATION_ABORTED) {
                return win_error(code);
            }
            continue;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            continue; // stop_requested() says it
        }
        if (r == WAIT_TIMEOUT) {
            if (left.count() <= 0) {
                return false;
            }
            continue;
        }
        return last_win_error();
    }
}

Result<> PortaSerial::write(std::string_view bytes) {
    HANDLE h = as_handle(handle_);
    while (!bytes.empty()) {
        OVERLAPPED ov{};
        ov.hEvent = espera_->io;
        ResetEvent(ov.hEvent);
        DWORD done = 0;
        if (!finish(h, WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov),
                    ov, done)) {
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
