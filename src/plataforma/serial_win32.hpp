#pragma once
// The COM port's close and write on Windows, with the OS calls as parameters so tests can
// check their exact order (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"
#include "plataforma/escrita_serial.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace sms::os {

// One WriteFile, finished within the handle's write time-out.
struct Escrita {
    unsigned long error = 0; // 0 or the Win32 error code
    std::size_t done = 0;    // bytes the driver took
};

// Each call gives 0 (done) or the Win32 error code, unless it says otherwise.
struct ChamadasPorta {
    std::function<unsigned long(std::uint32_t mask)> set_comm_mask; // SetCommMask
    std::function<unsigned long()> cancel_wait; // CancelIoEx on the pending WaitCommEvent
    // The pending WaitCommEvent over (its event set and GetOverlappedResult no longer
    // incomplete) within `limit`: true when it is.
    std::function<bool(std::chrono::milliseconds limit)> wait_ended;
    std::function<void()> close_handle;
    std::function<Escrita(std::string_view)> write_some;
    // ClearCommError: the bytes the driver still has to send (cbOutQue), or the error code.
    std::function<std::pair<unsigned long, std::uint32_t>()> out_queue;
    std::function<void()> purge_output; // PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR)
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// How long the close gives a pending comm wait to end, after SetCommMask and again after
// CancelIoEx.
inline constexpr std::chrono::milliseconds kFimDaEspera{2000};

// SetCommMask(0) first, which ends a pending WaitCommEvent the documented way; CancelIoEx only
// when the wait is still running after kFimDaEspera; then the handle is closed. False when the
// wait never ended: the system may still write into its OVERLAPPED, which the caller must keep.
bool close_port_with(bool wait_pending, const ChamadasPorta& calls);

// All of `bytes` handed to the driver and sent by it (its output queue empty) before
// `deadline`; a device that stops taking data fails with ERROR_TIMEOUT's text once it passes,
// and what the driver still holds is purged so that no later command follows stale bytes.
// FlushFileBuffers is never called: nothing bounds it.
Result<> write_with(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                    const ChamadasPorta& calls);

} // namespace sms::os
