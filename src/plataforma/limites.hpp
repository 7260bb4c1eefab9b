#pragma once
// The process's limit on open descriptors. Every port holds its serial device and a wake-up
// descriptor, and the cloud task its connections: on Linux the usual soft limit of 1,024 is
// reached at about 500 ports, while the hard limit is far above it. Windows has no such
// per-process limit on handles.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <optional>

namespace sms::os {

struct LimiteDescritores {
    std::uint64_t antes = 0;
    std::uint64_t depois = 0;
};

// Raises the soft limit to the hard one (RLIMIT_NOFILE; an unlimited hard limit is taken as the
// kernel's ceiling, /proc/sys/fs/nr_open). nullopt where there is no such limit (Windows); the
// OS's error when the limit cannot be read or raised (the limit is then left as it was).
Result<std::optional<LimiteDescritores>> raise_descriptor_limit();

} // namespace sms::os
