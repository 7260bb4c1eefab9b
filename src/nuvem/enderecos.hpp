#pragma once
// Remote service addresses and the encodings used to build request addresses and bodies.

#include "plataforma/erro.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sms::nuvem {

inline constexpr std::string_view kIdentityToolkitHost = "identitytoolkit.googleapis.com";
inline constexpr std::string_view kSecureTokenHost = "securetoken.googleapis.com";
inline constexpr std::string_view kFirestoreHost = "firestore.googleapis.com";

// host:port of an emulator, as the Firebase SDKs read them; when set (and not empty) the
// services are reached over plain HTTP on that host, which must be this computer: a leftover
// variable must never send tokens in clear text across a network.
inline constexpr const char* kAuthEmulatorVar = "FIREBASE_AUTH_EMULATOR_HOST";
inline constexpr const char* kFirestoreEmulatorVar = "FIRESTORE_EMULATOR_HOST";

// localhost, 127.0.0.0/8 (four decimal parts, no leading zeros) or ::1; ASCII case ignored,
// IPv6 without brackets.
bool is_loopback_host(std::string_view host);

// The value of an emulator variable: "host" or "host:port", host one of the loopback forms
// ("[::1]" bracketed), port 1 to 65535. Anything else (another host, a path, user info) fails
// with a message that names the variable.
Result<> check_emulator_host(std::string_view var, std::string_view value);
// Both variables, when set and not empty.
Result<> check_emulator_hosts();

// Plain http:// goes only to this computer; host as the HTTP library parsed it from the address.
// A refusal names the emulator variable that led there, when one did.
Result<> check_plain_http_host(std::string_view host);

// "https://identitytoolkit.googleapis.com", or "http://HOST/identitytoolkit.googleapis.com"
// under the Auth emulator. The service path ("/v1/...") follows.
std::string identity_toolkit_base();
// "https://securetoken.googleapis.com", or "http://HOST/securetoken.googleapis.com".
std::string secure_token_base();
// "https://firestore.googleapis.com", or "http://HOST" under the Firestore emulator.
std::string firestore_base();

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX: one path segment.
std::string percent_encode_segment(std::string_view text);
// application/x-www-form-urlencoded: unreserved bytes kept, space as "+", the rest %XX.
std::string form_encode(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// "k=v&k=v" with both sides form-encoded, in the given order.
std::string form_encode_pairs(const QueryPairs& pairs);
// address + "?" + the pairs (address unchanged when there are none).
std::string with_query(std::string address, const QueryPairs& pairs);

} // namespace sms::nuvem
