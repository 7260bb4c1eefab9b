#include "nuvem/enderecos.hpp"
#include "nuvem/http.hpp"
#include "plataforma/tls.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace sms::nuvem {

namespace {

std::once_flag g_curl_init;
CURLcode g_curl_init_result = CURLE_OK;

// The body, up to a cap: past it the transfer is cut (curl fails with a write error) so a
// huge or endless answer costs neither memory nor the time of reading it.
struct Corpo {
    std::string* body = nullptr;
    std::size_t max = 0;
    bool excedido = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* corpo = static_cast<Corpo*>(user);
    const std::size_t n = size * count;
    if (corpo->body->size() + n > corpo->max) {
        corpo->excedido = true;
        return 0;
    }
    corpo->body->append(data, n);
    return n;
}

bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto a = static_cast<unsigned char>(line[i]);
        const auto b = static_cast<unsigned char>(name[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

// Keeps the last response's Retry-After (a redirect or an interim answer starts over).
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* retry_after = static_cast<std::string*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        retry_after->clear();
    } else if (iequals_prefix(line, "retry-after:")) {
        line.remove_prefix(12);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        *retry_after = std::string(line.substr(0, 200));
    }
    return size * count;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Removes every "<lead><digits><tail>" (for example " after 20001 milliseconds").
void erase_counts(std::string& text, std::string_view lead, std::string_view tail) {
    for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
        std::size_t end = at + lead.size();
        std::size_t digits = end;
        while (end < text.size() && is_digit(text[end])) {
            ++end;
        }
        if (end > digits && text.compare(end, tail.size(), tail) == 0) {
            text.erase(at, end + tail.size() - at);
        } else {
            at += lead.size();
        }
    }
}

// curl's texts carry the time taken and the bytes seen ("after 20001 milliseconds with 0
// bytes received"): the same outage must give the same text, or the once-per-text warning
// repeats at every retry.
std::string without_counts(std::string text) {
    erase_counts(text, " after ", " ms");
    erase_counts(text, " after ", " milliseconds");
    erase_counts(text, " out of ", "");
    erase_counts(text, " with ", " bytes received");
    return text;
}

constexpr std::string_view kUntrusted = "certificado do servidor não é confiável";

// Schannel's refusals on Windows come back as handshake failures carrying its status name.
bool schannel_certificate_refusal(std::string_view detail) {
    for (std::string_view name : {"SEC_E_UNTRUSTED_ROOT", "SEC_E_WRONG_PRINCIPAL",
                                  "SEC_E_CERT_EXPIRED", "CERT_E_", "CRYPT_E_REVOKED"}) {
        if (detail.find(name) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Texts that the user message rules recognise as "no connection" (dns / connect / timed out).
std::string transport_text(CURLcode code, const char* errbuf) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
    }
    // After a reused connection died, the buffer keeps that first failure ("Send failure:
    // Broken pipe") while the result is the new connection's: name what really failed. A
    // refusal is always told the same way, whether a kept connection died before it or not.
    if (code == CURLE_COULDNT_CONNECT ||
        (code == CURLE_OPERATION_TIMEDOUT && detail.find("timed out") == std::string::npos)) {
        detail = curl_easy_strerror(code);
    }
    detail = without_counts(std::move(detail));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return fmt::format("falha de DNS: {}", detail);
    case CURLE_COULDNT_CONNECT:
        return fmt::format("falha de conexão (connect): {}", detail);
    case CURLE_OPERATION_TIMEDOUT:
        return fmt::format("tempo esgotado (timed out): {}", detail);
    case CURLE_PEER_FAILED_VERIFICATION:
        return fmt::format("{}: {}", kUntrusted, detail);
    case CURLE_SSL_CONNECT_ERROR:
        if (schannel_certificate_refusal(detail)) {
            return fmt::format("{}: {}", kUntrusted, detail);
        }
        return detail;
    default:
        return detail;
    }
}

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct UrlParts {
    std::string scheme;
    std::string host; // IPv6 without brackets
};

// The address as curl itself will read it, so the checks below judge the host it connects to.
Result<UrlParts> url_parts(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u) {
        return fail("cliente HTTP: memória insuficiente");
    }
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fail("endereço inválido: " + url.substr(0, url.find('?')));
    }
    UrlParts parts;
    for (auto [part, out] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || text == nullptr) {
            return fail("endereço inválido: " + url.substr(0, url.find('?')));
        }
        *out = text;
        curl_free(text);
    }
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    return parts;
}

// Called by curl once the connection (and its TLS handshake) is up, before anything of the
// request is sent: a refused certificate never sees the bearer token or the body.
struct PeerCheck {
    CURL* handle = nullptr;
    std::string host;
    std::optional<Error> refused;
};

int check_peer(void* user, char*, char*, int, int) {
    auto* check = static_cast<PeerCheck*>(user);
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(check->handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK ||
        info == nullptr) {
        check->refused = Error(std::string(kUntrusted) + ": sessão TLS indisponível");
        return CURL_PREREQFUNC_ABORT;
    }
    if (info->backend != CURLSSLBACKEND_SCHANNEL) {
        return CURL_PREREQFUNC_OK; // OpenSSL judged the certificate during the handshake
    }
    if (info->internals == nullptr) {
        check->refused = Error(std::string(kUntrusted) + ": sessão TLS sem contexto");
        return CURL_PREREQFUNC_ABORT;
    }
    if (auto ok = os::verify_schannel_peer(info->internals, check->host); !ok) {
        check->refused = ok.error();
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

class CurlHeaders {
public:
    CurlHeaders() = default;
    ~CurlHeaders() { curl_slist_free_all(list_); }
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;
    bool add(const std::string& line) {
        auto* next = curl_slist_append(list_, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

class CurlClient final : public HttpClient {
public:
    CurlClient(CurlHandle first, HttpSettings settings, std::string ca_file)
        : settings_(std::move(settings)), ca_file_(std::move(ca_file)) {
        livres_.push_back(std::move(first));
        criados_ = 1;
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    Result<HttpResponse> send(const HttpRequest& request) override {
        auto parts = url_parts(request.url);
        if (!parts) {
            return fail(parts.error());
        }
        // A free handle (its open connection and DNS cache kept), a new one while fewer than
        // `connections` exist, else the first to be given back.
        CurlHandle handle;
        {
            std::unique_lock lock(mutex_);
            const auto limite = std::max(1, settings_.connections);
            livre_.wait(lock, [&] { return !livres_.empty() || criados_ < limite; });
            if (!livres_.empty()) {
                handle = std::move(livres_.back());
                livres_.pop_back();
            } else {
                ++criados_;
            }
        }
        if (!handle) {
            handle.reset(curl_easy_init());
            if (!handle) {
                std::lock_guard lock(mutex_);
                --criados_;
                livre_.notify_one();
                return fail("cliente HTTP: memória insuficiente");
            }
        }
        auto result = perform(handle.get(), request, *parts);
        {
            std::lock_guard lock(mutex_);
            livres_.push_back(std::move(handle));
        }
        livre_.notify_one();
        return result;
    }

private:
    Result<HttpResponse> perform(CURL* h, const HttpRequest& request, const UrlParts& parts_in) {
        const UrlParts* parts = &parts_in; // checked by send
        const bool tls = parts->scheme == "https";
        if (!tls) {
            // Tokens and codes travel in these requests: in clear text only to this computer.
            if (auto ok = check_plain_http_host(parts->host); !ok) {
                return fail(ok.error());
            }
        }

        curl_easy_reset(h); // keeps the open connections and the DNS cache

        CurlHeaders headers;
        for (const auto& [name, value] : request.headers) {
            if (!headers.add(name + ": " + value)) {
                return fail("cliente HTTP: memória insuficiente");
            }
        }
        // No 100-continue round trip for larger bodies.
        if (!headers.add("Expect:")) {
            return fail("cliente HTTP: memória insuficiente");
        }

        HttpResponse response;
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // No proxy from the environment: the program reads no variables but its own.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        // Certificates are always checked; revocation as far as its servers answer (they are
        // often unreachable behind firewalls; Schannel only, OpenSSL checks none by default).
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        if (!ca_file_.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
        }
        PeerCheck peer{h, parts->host, std::nullopt};
        if (tls) {
            curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &check_peer);
            curl_easy_setopt(h, CURLOPT_PREREQDATA, &peer);
        }
        Corpo corpo{&response.body, settings_.max_body, false};
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
        // A declared length over the cap is refused before the body is read.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_body));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.retry_after);

        const bool bodiless = request.method == "GET" || request.method == "DELETE";
        if (request.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "DELETE") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
        } else {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            if (request.method != "POST") {
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            }
        }
        if (!bodiless) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }

        CURLcode rc = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (rc != CURLE_OK) {
            if (peer.refused) {
                return fail(*peer.refused);
            }
            if (corpo.excedido || rc == CURLE_FILESIZE_EXCEEDED) {
                return fail(fmt::format("resposta do servidor grande demais (mais de {} MiB): "
                                        "transferência interrompida",
                                        settings_.max_body >> 20));
            }
            return fail(transport_text(rc, errbuf));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        return response;
    }

    std::mutex mutex_;
    std::condition_variable livre_;
    std::vector<CurlHandle> livres_;
    int criados_ = 0;
    HttpSettings settings_;
    std::string ca_file_;
};

Result<std::unique_ptr<HttpClient>> make_client(const HttpSettings& settings, std::string ca_file) {
    std::call_once(g_curl_init, [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_curl_init_result != CURLE_OK) {
        return fail(Error("cliente HTTP", {curl_easy_strerror(g_curl_init_result)}));
    }
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return fail("cliente HTTP");
    }
    return std::unique_ptr<HttpClient>(
        std::make_unique<CurlClient>(std::move(handle), settings, std::move(ca_file)));
}

} // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpSettings& settings) {
    return make_client(settings, {});
}

Result<std::unique_ptr<HttpClient>> make_test_http_client(const std::string& ca_file,
                                                          const HttpSettings& settings) {
    return make_client(settings, ca_file);
}

} // namespace sms::nuvem
