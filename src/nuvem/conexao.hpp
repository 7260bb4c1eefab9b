#pragma once
// A linked chipeira's authenticated link to Firestore: its HTTP client, a copy of its
// credential and the cached ID token, renewed through the Secure Token service.

#include "config/credencial.hpp"
#include "nuvem/http.hpp"
#include "plataforma/erro.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sms::nuvem {

// AccessDenied (the Secure Token service refused the refresh token for good) and
// DocumentGone (the chipeira document was deleted) mean the panel has unlinked the chipeira.
// Every other refusal is Other: it may pass (a rotated API key, a rule refusing one value).
struct CloudError {
    enum class Kind { AccessDenied, DocumentGone, Other };
    Kind kind = Kind::Other;
    std::string detail; // the text of Other
    int http = 0;       // the service's HTTP status, 0 when it did not answer
    std::string motivo; // the service's status word (PERMISSION_DENIED, ABORTED...), or ""
    // The wait the service asked for (Retry-After), when it did.
    std::optional<std::chrono::seconds> retry_after;

    static CloudError access_denied() { return {Kind::AccessDenied, {}, 0, {}, {}}; }
    static CloudError document_gone() { return {Kind::DocumentGone, {}, 0, {}, {}}; }
    static CloudError other(std::string text, int http = 0, std::string motivo = {}) {
        return {Kind::Other, std::move(text), http, std::move(motivo), {}};
    }

    // "acesso negado (chipeira desvinculada no painel?)", "documento não existe mais", or the
    // carried text.
    std::string text() const;
    bool operator==(const CloudError& o) const { return kind == o.kind && detail == o.detail; }
};

template <class T = void> using CloudResult = std::expected<T, CloudError>;

inline constexpr std::chrono::seconds RENEWAL_MARGIN{300};
inline constexpr std::uint64_t kDefaultExpiresIn = 3600;

// Seconds from the Secure Token reply's expires_in: a JSON string of an optional "+" and
// decimal digits that fit 64 bits; 3600 for anything else (absent, a number, "-5", "", "+").
std::uint64_t parse_expires_in(const std::string* expires_in);

class CloudConnection {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    CloudConnection(config::Credencial credential, std::unique_ptr<HttpClient> client);
    CloudConnection(const CloudConnection&) = delete;
    CloudConnection& operator=(const CloudConnection&) = delete;

    // A copy taken under the record's lock.
    config::Credencial credential() const;
    HttpClient& client() { return *client_; }

    // Empties the token cache, so that the next call refreshes.
    void clear_token_cache();

    // Monotonic clock of the token cache; tests move it by hand.
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    // TOKEN_EXPIRED may come from a clock or a service hiccup: it unlinks only when refreshes
    // keep getting it for this long.
    void set_token_expired_grace(std::chrono::milliseconds grace) { token_expired_grace_ = grace; }

    // The text with the credential's secrets, the cached ID token and every "Bearer" value
    // replaced by "…".
    std::string masked(std::string text) const;

private:
    friend CloudResult<std::string> get_id_token(CloudConnection& conn);

    std::chrono::steady_clock::time_point now() const { return clock_(); }

    std::unique_ptr<HttpClient> client_;

    mutable std::mutex credential_mutex_;
    config::Credencial credential_;

    // Held across the network refresh: concurrent callers wait, then reuse its result.
    std::mutex token_mutex_;
    std::optional<std::string> token_;
    std::chrono::steady_clock::time_point renew_at_{};
    std::optional<std::chrono::steady_clock::time_point> token_expired_since_;
    std::chrono::milliseconds token_expired_grace_{600'000};
    mutable std::mutex last_token_mutex_;
    std::string last_token_; // for masking, readable without the token lock

    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

// A connection with a new libcurl client; "cliente HTTP" when the client cannot be built.
Result<std::shared_ptr<CloudConnection>> open_cloud_connection(const config::Credencial& cred,
                                                               const HttpSettings& settings = {});
// The same over a given client (tests, a shorter time limit).
std::shared_ptr<CloudConnection> open_cloud_connection(const config::Credencial& cred,
                                                       std::unique_ptr<HttpClient> client);

// A valid ID token, from the cache or a fresh Secure Token request. A definitive HTTP 400 from
// the Secure Token service is AccessDenied (TOKEN_EXPIRED only when a refresh at least the grace
// period after the first one still gets it); a renewed refresh token is kept and saved to the
// credential file (a failed save is only logged).
CloudResult<std::string> get_id_token(CloudConnection& conn);

// Adds the bearer token to a built Firestore request and sends it. 2xx is success, and so is
// 409 ALREADY_EXISTS with allow_conflict (set only for a creation; a 409 ABORTED is retried).
// 404 is DocumentGone for an update (the document was deleted), Other for a creation; 401
// empties the token cache; every other status, 403 included, is Other
// "Firestore HTTP {status}: {reason}" (the service's status and message, or the first 300
// characters of the body), carrying the status and status word.
CloudResult<> send_authorized(CloudConnection& conn, HttpRequest request, bool allow_conflict);

// The same, but any status comes back with its body for the caller to judge (batch writes,
// the read that checks a refused creation); only transport and token failures are errors.
CloudResult<HttpResponse> send_authorized_raw(CloudConnection& conn, HttpRequest request);

// Other "Firestore HTTP {status}: {reason}" for a status the caller does not accept.
CloudError firestore_failure(const CloudConnection& conn, const HttpResponse& response);

// The first max_chars code points of a body read as UTF-8 (invalid sequences replaced).
std::string body_excerpt(std::string_view body, std::size_t max_chars = 300);

} // namespace sms::nuvem
