#pragma once
// How long a serial write may take on either system, and how often it looks at what the
// driver still has to send: a device that stops taking data fails the write, never hangs it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sms::os {

// How often a write looks at the driver's output queue.
inline constexpr std::chrono::milliseconds kOlharSaida{5};

// The deadline of a write of `size` bytes at `baud`: the time on the wire plus a second.
inline std::chrono::milliseconds write_limit(std::size_t size, std::uint32_t baud) {
    // 10 bits a byte on the wire (8N1).
    const auto wire =
        static_cast<std::int64_t>(size) * 10 * 1000 / std::max<std::uint32_t>(baud, 1);
    return std::chrono::milliseconds(1000 + wire);
}

} // namespace sms::os
