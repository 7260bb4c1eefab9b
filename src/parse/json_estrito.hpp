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

// nlohmann's exception text without its "[json.exception.type.N] " tag, as valid UTF-8 and
// short: the token it quotes is cut to its last kMaxQuoted code points.
std::string json_error_text(const std::exception& e);

// How much of a text taken from the input an error message quotes.
inline constexpr std::size_t kMaxQuoted = 40;

// valid (UTF-8) itself when it has at most max_code_points, else its first (or last, with
// keep_end) max_code_points with "…" on the cut side.
std::string shorten(std::string_view valid, std::size_t max_code_points, bool keep_end = false);

} // namespace sms::parse
