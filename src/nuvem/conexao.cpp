#include "nuvem/conexao.hpp"

#include "nuvem/enderecos.hpp"
#include "nuvem/erro_google.hpp"
#include "parse/json_estrito.hpp"
#include "parse/texto.hpp"
#include "plataforma/registro.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace sms::nuvem {

namespace {

// Keeps "now + expires_in" inside the clock's range whatever the service sends (100 years).
constexpr std::uint64_t kMaxLifetime = 100ull * 365 * 24 * 3600;

} // namespace

std::string CloudError::text() const {
    switch (kind) {
    case Kind::AccessDenied:
        return "acesso negado (chipeira desvinculada no painel?)";
    case Kind::DocumentGone:
        return "documento não existe mais";
    case Kind::Other:
        break;
    }
    return detail;
}

std::uint64_t parse_expires_in(const std::string* expires_in) {
    if (expires_in == nullptr) {
        return kDefaultExpiresIn;
    }
    std::string_view s = *expires_in;
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return kDefaultExpiresIn;
    }
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') {
            return kDefaultExpiresIn;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) {
            return kDefaultExpiresIn;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string body_excerpt(std::string_view body, std::size_t max_chars) {
    std::string valid = parse::to_valid_utf8(body);
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < valid.size(); ++n) {
        pos += parse::decode_at(valid, pos).len;
    }
    valid.resize(pos);
    return valid;
}

CloudConnection::CloudConnection(config::Credencial credential, std::unique_ptr<HttpClient> client)
    : client_(std::move(client)), credential_(std::move(credential)) {}

config::Credencial CloudConnection::credential() const {
    std::lock_guard lock(credential_mutex_);
    return credential_;
}

std::string CloudConnection::masked(std::string text) const {
    std::string token;
    {
        std::lock_guard lock(last_token_mutex_);
        token = last_token_;
    }
    if (token.size() >= 4) {
        for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos)) {
            text.replace(pos, token.size(), "…");
        }
    }
    return without_secrets(std::move(text), credential());
}

void CloudConnection::clear_token_cache() {
    std::lock_guard lock(token_mutex_);
    token_.reset();
}

Result<std::shared_ptr<CloudConnection>> open_cloud_connection(const config::Credencial& cred,
                                                               const HttpSettings& settings) {
    auto client = make_http_client(settings);
    if (!client) {
        return fail(client.error());
    }
    return open_cloud_connection(cred, std::move(*client));
}

std::shared_ptr<CloudConnection> open_cloud_connection(const config::Credencial& cred,
                                                       std::unique_ptr<HttpClient> client) {
    return std::make_shared<CloudConnection>(cred, std::move(client));
}

CloudResult<std::string> get_id_token(CloudConnection& conn) {
    std::lock_guard token_lock(conn.token_mutex_);
    if (conn.token_ && conn.now() < conn.renew_at_) {
        return *conn.token_;
    }

    const config::Credencial cred = conn.credential();
    HttpRequest request;
    request.method = "POST";
    request.url = with_query(secure_token_base() + "/v1/token", {{"key", cred.apiKey}});
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body =
        form_encode_pairs({{"grant_type", "refresh_token"}, {"refresh_token", cred.refreshToken}});

    auto response = conn.client().send(request);
    if (!response) {
        return std::unexpected(CloudError::other(response.error().message));
    }
    if (response->status >= 400 && response->status <= 599) {
        const auto google = parse_google_error(response->body);
        const auto word = google ? error_code_word(google->message) : std::string();
        if (response->status == 400 && word == "TOKEN_EXPIRED") {
            // Also answered for a PC clock far off or a passing fault of the service: only a
            // refusal that lasts unlinks.
            const auto now = conn.now();
            if (!conn.token_expired_since_) {
                conn.token_expired_since_ = now;
            }
            if (now - *conn.token_expired_since_ < conn.token_expired_grace_) {
                CloudError e = CloudError::other(
                    "Secure Token HTTP 400 Bad Request: TOKEN_EXPIRED (nova tentativa antes de "
                    "considerar a chipeira desvinculada)",
                    400, google->status);
                e.retry_after =
                    retry_after_wait(response->retry_after, std::chrono::system_clock::now());
                return std::unexpected(std::move(e));
            }
            return std::unexpected(CloudError::access_denied());
        }
        if (response->status == 400 && google && is_definitive_token_refusal(word)) {
            return std::unexpected(CloudError::access_denied());
        }
        // "API key not valid", a disabled API, quota: the credential may work again later.
        std::string text = "Secure Token HTTP " + status_text(response->status);
        if (google && !google->message.empty()) {
            text += ": " + body_excerpt(google->message);
        }
        CloudError e = CloudError::other(conn.masked(std::move(text)), response->status,
                                         google ? google->status : std::string());
        e.retry_after = retry_after_wait(response->retry_after, std::chrono::system_clock::now());
        return std::unexpected(std::move(e));
    }

    auto json = parse::parse_json_strict(response->body);
    if (!json) {
        return std::unexpected(
            CloudError::other("resposta inválida do Secure Token: " + json.error().message));
    }
    const nlohmann::json* id_token = nullptr;
    const std::string* expires_in = nullptr;
    const std::string* refresh_token = nullptr;
    if (json->is_object()) {
        if (auto it = json->find("id_token"); it != json->end() && it->is_string()) {
            id_token = &*it;
        }
        if (auto it = json->find("expires_in"); it != json->end() && it->is_string()) {
            expires_in = it->get_ptr<const std::string*>();
        }
        if (auto it = json->find("refresh_token"); it != json->end() && it->is_string()) {
            refresh_token = it->get_ptr<const std::string*>();
        }
    }
    if (id_token == nullptr) {
        return std::unexpected(CloudError::other("id_token ausente"));
    }

    if (refresh_token != nullptr && *refresh_token != cred.refreshToken) {
        config::Credencial updated;
        {
            std::lock_guard lock(conn.credential_mutex_);
            conn.credential_.refreshToken = *refresh_token;
            updated = conn.credential_;
        }
        // Saves are ordered by the token lock, which is still held.
        if (auto saved = config::update_credential(updated); !saved) {
            std::string why = saved.error().message;
            for (const auto& c : saved.error().causes) {
                why += ": " + c;
            }
            log::nuvem().warn("não consegui salvar o refresh token renovado: {}", why);
        } else if (!*saved) {
            log::nuvem().info("credencial removida durante a renovação do token: não foi "
                              "gravada de novo");
        }
    }

    const std::uint64_t lifetime = std::min(parse_expires_in(expires_in), kMaxLifetime);
    const auto now = conn.now();
    conn.token_expired_since_.reset();
    conn.token_ = id_token->get<std::string>();
    {
        std::lock_guard lock(conn.last_token_mutex_);
        conn.last_token_ = *conn.token_;
    }
    conn.renew_at_ = lifetime < static_cast<std::uint64_t>(RENEWAL_MARGIN.count())
                         ? now
                         : now + std::chrono::seconds(lifetime) - RENEWAL_MARGIN;
    return *conn.token_;
}

CloudError firestore_failure(const CloudConnection& conn, const HttpResponse& response) {
    const auto google = parse_google_error(response.body);
    std::string reason;
    if (google && !google->message.empty()) {
        reason = google->status.empty() ? google->message : google->status + ": " + google->message;
    } else {
        reason = response.body;
    }
    // Masked before cutting, so that a token across the cut cannot leave a readable part.
    CloudError e =
        CloudError::other(fmt::format("Firestore HTTP {}: {}", status_text(response.status),
                                      body_excerpt(conn.masked(std::move(reason)))),
                          response.status, google ? google->status : std::string());
    e.retry_after = retry_after_wait(response.retry_after, std::chrono::system_clock::now());
    return e;
}

CloudResult<HttpResponse> send_authorized_raw(CloudConnection& conn, HttpRequest request) {
    auto token = get_id_token(conn);
    if (!token) {
        return std::unexpected(token.error());
    }
    request.headers.emplace_back("Authorization", "Bearer " + *token);
    auto response = conn.client().send(request);
    if (!response) {
        return std::unexpected(CloudError::other(conn.masked(response.error().message)));
    }
    if (response->status == 401) {
        conn.clear_token_cache();
    }
    return std::move(*response);
}

CloudResult<> send_authorized(CloudConnection& conn, HttpRequest request, bool allow_conflict) {
    auto response = send_authorized_raw(conn, std::move(request));
    if (!response) {
        return std::unexpected(response.error());
    }
    const int status = response->status;
    if (status >= 200 && status <= 299) {
        return {};
    }
    auto failure = firestore_failure(conn, *response);
    // Firestore answers 409 for ABORTED too: only ALREADY_EXISTS means the document is there.
    if (status == 409 && allow_conflict && failure.motivo == "ALREADY_EXISTS") {
        return {};
    }
    if (status == 404 && !allow_conflict) {
        return std::unexpected(CloudError::document_gone());
    }
    return std::unexpected(std::move(failure));
}

} // namespace sms::nuvem
