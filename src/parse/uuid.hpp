#pragma once
// Random (version 4) UUIDs written as 32 lowercase hex digits, without hyphens.

#include <array>
#include <cstddef>
#include <string>

namespace sms::parse {

// Sets the version (4) and variant (10xx) bits of the 16 random bytes and writes them as hex.
std::string format_uuid_v4(std::array<std::byte, 16> random);

} // namespace sms::parse
