#pragma once
// Remote service addresses and the encodings used to build request addresses and bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sms::nuvem {

inline constexpr std::string_view kIdentityToolkitHost = "identitytoolkit.googleapis.com";
inline constexpr std::string_view kSecureTokenHost = "securetoken.googleapis.com";
inline constexpr std::string_view kFirestoreHost = "firestore.googleapis.com";

// host:port of an emulator, as the Firebase SDKs read them; when set (and not empty) the
// services are reached over plain HTTP on that host.
inline constexpr const char* kAuthEmulatorVar = "FIREBASE_AUTH_EMULATOR_HOST";
inline constexpr const char* kFirestoreEmulatorVar = "FIRESTORE_EMULATOR_HOST";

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
