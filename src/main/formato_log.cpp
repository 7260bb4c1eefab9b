#include "main/formato_log.hpp"

#include <date/date.h>

namespace sms::registro {

std::string format_time(std::chrono::system_clock::time_point t) {
    try {
        return date::format("%FT%TZ", std::chrono::floor<std::chrono::microseconds>(t));
    } catch (const std::exception&) {
        return "<unknown time>";
    }
}

std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return " INFO";
    case spdlog::level::warn:
        return " WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
        return "ERROR";
    default:
        return "  OFF";
    }
}

namespace {
std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "\x1b[35m";
    case spdlog::level::debug:
        return "\x1b[34m";
    case spdlog::level::info:
        return "\x1b[32m";
    case spdlog::level::warn:
        return "\x1b[33m";
    default:
        return "\x1b[31m";
    }
}
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";
} // namespace

std::string format_line(const spdlog::details::log_msg& msg, bool cores) {
    std::string line;
    line.reserve(64 + msg.payload.size());
    auto time = format_time(msg.time);
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (cores) {
        line.append(kDim).append(time).append(kReset).append(" ");
        line.append(level_colour(msg.level)).append(level_text(msg.level)).append(kReset);
        line.append(" ").append(kDim).append(target).append(":").append(kReset).append(" ");
    } else {
        line.append(time).append(" ").append(level_text(msg.level)).append(" ");
        line.append(target).append(": ");
    }
    line.append(text).append("\n");
    return line;
}

} // namespace sms::registro
