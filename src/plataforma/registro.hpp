#pragma once
// Named loggers by target. Lower folders log through these; src/main decides where the lines
// go (set_sinks) and which pass (set_level_rule). Until then every logger is off.

#include <spdlog/logger.h>

#include <functional>
#include <string_view>
#include <vector>

namespace sms::log {

inline constexpr std::string_view kCore = "sms_agent";
inline constexpr std::string_view kModem = "sms_agent::modem";
inline constexpr std::string_view kNuvem = "sms_agent::nuvem";
inline constexpr std::string_view kServico = "sms_agent::servico";
inline constexpr std::string_view kConfig = "sms_agent::config";

// The logger of one target; created on first use, alive until the process ends.
spdlog::logger& get(std::string_view target);

inline spdlog::logger& core() {
    return get(kCore);
}
inline spdlog::logger& modem() {
    return get(kModem);
}
inline spdlog::logger& nuvem() {
    return get(kNuvem);
}
inline spdlog::logger& servico() {
    return get(kServico);
}
inline spdlog::logger& config() {
    return get(kConfig);
}

// Every logger, present and future, writes to these sinks (each sink filters on its own).
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
// Least severe level any sink may want for a target; below it calls cost nothing.
void set_level_rule(std::function<spdlog::level::level_enum(std::string_view target)> rule);
// Flushes every sink.
void flush_all();

} // namespace sms::log
