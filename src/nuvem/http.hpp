#pragma once
// The HTTP client every cloud request goes through, behind a small interface so the logic above
// it can run against a scripted fake as well as a real server.

#include "plataforma/erro.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sms::nuvem {

struct HttpRequest {
    std::string method; // GET, POST, PATCH, DELETE
    std::string url;    // full address, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // sent for every method but GET and DELETE

    // The value of the first header of that name (ASCII case ignored), or "".
    std::string header(std::string_view name) const;
};

struct HttpResponse {
    int status = 0;
    std::string body;
    std::string retry_after; // the Retry-After header's value, "" when absent
};

// Bodies above this are not read: the request fails and the transfer is cut there.
inline constexpr std::size_t kMaxResponseBody = 8u << 20;

// Sends one request. A transport failure (no answer at all) is an Error whose message names
// what happened: "dns", "connect" or "timed out" where that is the cause, and begins with
// "certificado do servidor não é confiável" when the server's certificate was refused.
// Plain http:// is refused before connecting unless the host is this computer.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

struct HttpSettings {
    std::string user_agent = "sms-agent/1.0.0";
    // Whole request, from sending to the end of the response.
    std::chrono::milliseconds total_timeout{20'000};
    std::size_t max_body = kMaxResponseBody;
    // Requests of one client that may be in flight at once, each on a connection of its own.
    int connections = 4;
};

// A libcurl client with up to `connections` handles, each reused by one request at a time;
// a request that finds them all busy waits for one (bounded by the others' time limits).
// Fails with "cliente HTTP" when the library cannot give a handle.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpSettings& settings = {});
// Tests only: the same client trusting exactly the roots of a PEM file (OpenSSL's CA file)
// instead of the system's store, which the product always uses.
Result<std::unique_ptr<HttpClient>> make_test_http_client(const std::string& ca_file,
                                                          const HttpSettings& settings = {});

// The standard reason phrase of a status ("Internal Server Error"), "" when it has none.
std::string_view reason_phrase(int status);
// "500 Internal Server Error"; the bare number for a status without a standard phrase.
std::string status_text(int status);

// The wait a Retry-After value asks for: delay-seconds, or an HTTP-date (IMF-fixdate, as
// "Sun, 06 Nov 1994 08:49:37 GMT") measured from now; nothing for any other text. A date in the
// past is a wait of 0.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now);

} // namespace sms::nuvem
