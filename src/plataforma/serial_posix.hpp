#pragma once
// The tty's write on POSIX, with the OS calls as parameters so tests can check their exact
// order (only included by *_posix.cpp files and POSIX tests).

#include "plataforma/erro.hpp"
#include "plataforma/escrita_serial.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace sms::os {

// One write(2) on the non-blocking descriptor.
struct EscritaTty {
    int error = 0;        // 0 or errno (EAGAIN: the output is full)
    std::size_t done = 0; // bytes the driver took
};

// Each call gives 0 (done) or errno, unless it says otherwise.
struct ChamadasTty {
    std::function<EscritaTty(std::string_view)> write_some;
    // poll(2) for POLLOUT for at most `limit`: 0 when it can take bytes again or the limit
    // passed, EIO on a hang-up or a device error.
    std::function<int(std::chrono::milliseconds limit)> wait_writable;
    // ioctl(TIOCOUTQ): the bytes the driver still has to send.
    std::function<std::pair<int, int>()> out_queue;
    std::function<void()> flush_output; // tcflush(TCOFLUSH)
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// All of `bytes` handed to the driver and sent by it (its output queue empty) before
// `deadline`; a device that stops taking data fails with ETIMEDOUT's text once it passes, and
// what the driver still holds is discarded so that no later command follows stale bytes.
// tcdrain is never called: nothing bounds it.
Result<> write_with(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                    const ChamadasTty& calls);

} // namespace sms::os
