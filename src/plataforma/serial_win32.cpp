#include "plataforma/serial_win32.hpp"
#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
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

// How long a read of bytes already there or one WriteFile may take before it is given up: the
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

bool close_port_with(bool wait_pending, const ChamadasPorta& calls) {
    // Documented to end a pending WaitCommEvent at once; some USB-serial drivers keep the port
    // busy after a close that only cancelled it, until the device is plugged in again.
    (void)calls.set_comm_mask(0);
    bool ended = !wait_pending || calls.wait_ended(kFimDaEspera);
    if (!ended) {
        (void)calls.cancel_wait();
        ended = calls.wait_ended(kFimDaEspera);
    }
    calls.close_handle();
    return ended;
}

Result<> write_with(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                    const ChamadasPorta& calls) {
    const auto timed_out = [&calls] {
        calls.purge_output();
        return win_error(ERROR_TIMEOUT);
    };
    while (!bytes.empty()) {
        const Escrita w = calls.write_some(bytes);
        if (w.error != ERROR_SUCCESS) {
            return win_error(w.error);
        }
        bytes.remove_prefix(std::min(w.done, bytes.size()));
        if (!bytes.empty() && calls.now() >= deadline) {
            return timed_out();
        }
    }
    // Sent when the driver's queue is empty; a device that stopped taking data keeps it full.
    for (;;) {
        const auto [error, left] = calls.out_queue();
        if (error != ERROR_SUCCESS) {
            return win_error(error);
        }
        if (left == 0) {
            return {};
        }
        if (calls.now() >= deadline) {
            return timed_out();
        }
        calls.sleep(kOlharSaida);
    }
}

// The comm event wait (EV_RXCHAR) outlives one call: a wait that timed out stays pending and
// is taken up again by the next one. `parar` is set by a stop request.
struct PortaSerial::Espera {
    HANDLE parar = nullptr;
    HANDLE evento = nullptr; // the comm wait's
    HANDLE io = nullptr;     // reads and writes
    OVERLAPPED ov{};
    DWORD mascara = 0;
    bool pendente = false;
    std::uint32_t baud = 0;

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
    port.espera_->baud = baud;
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
        Espera* e = espera_.get();
        ChamadasPorta calls;
        calls.set_comm_mask = [h](std::uint32_t mask) -> unsigned long {
            return SetCommMask(h, mask) ? ERROR_SUCCESS : GetLastError();
        };
        calls.cancel_wait = [h, e]() -> unsigned long {
            return CancelIoEx(h, &e->ov) ? ERROR_SUCCESS : GetLastError();
        };
        calls.wait_ended = [h, e](std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            for (;;) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (WaitForSingleObject(e->evento, static_cast<DWORD>(std::max<std::int64_t>(
                                                       left.count(), 0))) != WAIT_OBJECT_0) {
                    return false;
                }
                DWORD n = 0;
                if (GetOverlappedResult(h, &e->ov, &n, FALSE) ||
                    GetLastError() != ERROR_IO_INCOMPLETE) {
                    return true;
                }
                // Wine may set the event of a wait still running (see wait_readable).
                ResetEvent(e->evento);
                if (left.count() <= 0) {
                    return false;
                }
            }
        };
        calls.close_handle = [h] { CloseHandle(h); };
        const bool pending = e != nullptr && e->pendente;
        if (close_port_with(pending, calls) && e != nullptr) {
            e->pendente = false;
        }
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
    Espera* e = espera_.get();
    ChamadasPorta calls;
    calls.write_some = [h, e](std::string_view rest) {
        OVERLAPPED ov{};
        ov.hEvent = e->io;
        ResetEvent(ov.hEvent);
        DWORD done = 0;
        if (!finish(h, WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()), nullptr, &ov), ov,
                    done)) {
            const DWORD code = GetLastError();
            // The handle's write time-out ended it: the deadline decides.
            if (code != ERROR_TIMEOUT && code != ERROR_SEM_TIMEOUT &&
                code != ERROR_OPERATION_ABORTED) {
                return Escrita{code, 0};
            }
        }
        return Escrita{ERROR_SUCCESS, static_cast<std::size_t>(done)};
    };
    calls.out_queue = [h]() -> std::pair<unsigned long, std::uint32_t> {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(h, &errors, &stat)) {
            return {GetLastError(), 0};
        }
        return {ERROR_SUCCESS, stat.cbOutQue};
    };
    calls.purge_output = [h] { PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR); };
    calls.now = [] { return std::chrono::steady_clock::now(); };
    calls.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return write_with(bytes, std::chrono::steady_clock::now() + write_limit(bytes.size(), e->baud),
                      calls);
}

} // namespace sms::os
