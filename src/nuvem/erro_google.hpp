#pragma once
// The error body Google's REST services answer with, {"error":{"code","message","status"}},
// read so that a failure carries the service's own reason instead of a bare HTTP status.

#include "config/credencial.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sms::nuvem {

struct ErroGoogle {
    int code = 0;
    std::string message; // "Missing or insufficient permissions.", "INVALID_REFRESH_TOKEN"
    std::string status;  // "PERMISSION_DENIED", "ALREADY_EXISTS", "" when absent
};

// Nothing when the body is not such an object (HTML from a proxy, empty, other JSON).
std::optional<ErroGoogle> parse_google_error(std::string_view body);

// The Secure Token service's code word: the message up to the first blank or ":"
// ("TOKEN_EXPIRED : ..." gives TOKEN_EXPIRED).
std::string error_code_word(std::string_view message);

// Secure Token codes after which the refresh token will never work again: the panel (or
// Firebase) unlinked the chipeira. Everything else (a rotated API key, a disabled API, quota)
// may pass and must not cost the credential.
bool is_definitive_token_refusal(std::string_view code_word);

// The text with every occurrence of the credential's secrets replaced by "…", so that a
// service echoing a request never puts a token or key into a log line or the state file.
// "Bearer" values are masked too ("Authorization: Bearer eyJ…" quoted by a proxy).
std::string without_secrets(std::string text, const config::Credencial& cred);
// Every value after the word "Bearer" (any case) replaced by "…".
std::string without_bearer_values(std::string text);

} // namespace sms::nuvem
