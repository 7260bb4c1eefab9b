#pragma once
// The OS's cryptographic random source (getrandom on Linux, BCryptGenRandom on Windows).

#include "plataforma/erro.hpp"

#include <cstddef>
#include <span>

namespace sms::os {

// Fills out completely; the error's message is the OS's text.
Result<> random_bytes(std::span<std::byte> out);

} // namespace sms::os
