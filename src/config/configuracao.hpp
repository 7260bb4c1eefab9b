#pragma once
// config.json: the agent's settings, read once per run.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sms::config {

struct Config {
    std::vector<std::string> ports; // fixed COM ports as one chipeira "manual"; empty = detect
    std::uint32_t baudRate = 115200;
    std::uint64_t pollSeconds = 20;
    // The service keeps the PC from sleeping while a chipeira is linked; false lets it sleep.
    bool keepAwake = true;

    bool operator==(const Config&) const = default;
};

// The file written when config.json is missing (five lines, no final line break).
extern const std::string_view kDefaultConfigText;

// Parses config.json's text; the error is the JSON reader's message.
Result<Config> parse_config(std::string_view text);

// Reads config.json, writing the defaults in place when it cannot be read. A file that does
// not parse is an error and is left as it is.
Result<Config> load_config();

} // namespace sms::config
