#pragma once
// Time stamps: RFC 3339 in UTC for files, documents and log lines, and the compact stamp of
// queue file names.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sms::parse {

using Instante = std::chrono::system_clock::time_point;

// 2025-01-31T14:05:09.120Z (exactly three fractional digits, truncated, suffix Z).
std::string format_rfc3339_millis(Instante t);
// 2025-01-31T14:05:09.123456Z (exactly six fractional digits, truncated), for log lines.
std::string format_rfc3339_micros(Instante t);
// 20250131140509120: "%Y%m%d%H%M%S" and the milliseconds, 17 digits, UTC.
std::string format_compact_millis(Instante t);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", optional fraction (1 to 9 digits), then "Z" or
// "+hh:mm" / "-hh:mm"; 't'/'z' and a blank instead of 'T' are accepted. nullopt otherwise
// (also for impossible dates such as 2025-02-30 or a second of 60).
std::optional<Instante> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch (negative before 1970), floored.
std::int64_t unix_millis(Instante t);

} // namespace sms::parse
