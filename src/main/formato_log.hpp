#pragma once
// One log line: "2025-01-31T14:05:09.123456Z  INFO sms_agent::modem: message\n".

#include <spdlog/details/log_msg.h>

#include <chrono>
#include <string>

namespace sms::registro {

// UTC, six fractional digits, "Z".
std::string format_time(std::chrono::system_clock::time_point t);

// " INFO", " WARN", "ERROR", "DEBUG", "TRACE".
std::string_view level_text(spdlog::level::level_enum level);

// The whole line with its line feed; `cores` adds ANSI colour codes (terminal only).
std::string format_line(const spdlog::details::log_msg& msg, bool cores);

} // namespace sms::registro
