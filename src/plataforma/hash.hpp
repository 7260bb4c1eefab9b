#pragma once
// SHA-256 from the OS (BCrypt hash objects on Windows, libsodium on Linux).

#include "plataforma/erro.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace sms::os {

using Sha256 = std::array<std::byte, 32>;

// The digest of data; the error's message is the OS's text.
Result<Sha256> sha256(std::span<const std::byte> data);

} // namespace sms::os
