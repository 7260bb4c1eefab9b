#pragma once
// JSON reading that refuses what nlohmann accepts silently: repeated keys (the last one would
// win) and anything but white space after the value.

#include "plataforma/erro.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace sms::parse {

// The error's message is the reader's own text (naming line and column for syntax errors),
// without nlohmann's "[json.exception...]" tag.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// nlohmann's exception text without its "[json.exception.type.N] " tag.
std::string json_error_text(const std::exception& e);

} // namespace sms::parse
