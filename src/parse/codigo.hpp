#pragma once
// Verification code finder for SMS texts: a letter code (G-482913) wins; otherwise the number
// candidate nearest a keyword ("código", "senha", "token", ...), or without keywords the first
// one with at least 6 digits. Web addresses and amounts of money never give codes.

#include <optional>
#include <string>
#include <string_view>

namespace sms::parse {

// The code as written in the text (separator kept: "123-456"), or nullopt. Thread-safe; the
// patterns are compiled once and shared. Invalid UTF-8 is read as if every invalid sequence
// were U+FFFD (never fails).
std::optional<std::string> find_code(std::string_view text);

} // namespace sms::parse
