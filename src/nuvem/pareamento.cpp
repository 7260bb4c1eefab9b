#include "nuvem/pareamento.hpp"

#include "nuvem/enderecos.hpp"
#include "parse/json_estrito.hpp"
#include "parse/tempo.hpp"
#include "parse/texto.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace sms::nuvem {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host of an http:// address: after any user info, before the port, path, query or
// fragment; IPv6 literals without their brackets.
std::string host_of(std::string_view rest) {
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return {};
        }
        return lower_ascii(authority.substr(1, close - 1));
    }
    return lower_ascii(authority.substr(0, authority.find(':')));
}

std::string joined(const Error& e) {
    std::string text = e.message;
    for (const auto& c : e.causes) {
        text += ": " + c;
    }
    return text;
}

const std::string* text_member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) {
        return nullptr;
    }
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

Result<RespostaPair> read_resposta(const nlohmann::json& j) {
    if (!j.is_object()) {
        return fail("a resposta não é um objeto JSON");
    }
    RespostaPair r;
    for (auto [key, field] :
         {std::pair{"customToken", &r.customToken}, std::pair{"projectId", &r.projectId},
          std::pair{"apiKey", &r.apiKey}, std::pair{"chipeiraId", &r.chipeiraId}}) {
        const auto* value = text_member(j, key);
        if (value == nullptr) {
            return fail(fmt::format("campo {} ausente ou não é texto", key));
        }
        *field = *value;
    }
    return r;
}

} // namespace

Result<> check_panel_address(std::string_view base) {
    const std::string lower = lower_ascii(base);
    if (lower.starts_with("https://")) {
        return {};
    }
    if (lower.starts_with("http://") &&
        is_loopback_host(host_of(std::string_view(lower).substr(7)))) {
        return {};
    }
    return fail(fmt::format("endereço do painel recusado: {} (use https://; http:// só é aceito "
                            "para este computador: localhost, 127.0.0.1 ou ::1)",
                            base));
}

std::string pair_address(std::string_view base) {
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base) + "/api/pair";
}

Result<config::Credencial> pair_chipeira(std::string_view base, std::string_view codigo,
                                         std::string_view chave) {
    if (auto ok = check_panel_address(base); !ok) {
        return fail(ok.error());
    }
    auto client = make_http_client();
    if (!client) {
        return fail(client.error());
    }
    return pair_chipeira(**client, base, codigo, chave);
}

Result<config::Credencial> pair_chipeira(HttpClient& client, std::string_view base,
                                         std::string_view codigo, std::string_view chave) {
    if (auto ok = check_panel_address(base); !ok) {
        return fail(ok.error());
    }
    // Before the code is spent: a stray emulator variable would fail the sign-in afterwards.
    if (auto ok = check_emulator_hosts(); !ok) {
        return fail(ok.error());
    }
    // The JSON writer takes UTF-8 only; a code typed in another encoding is the user's to fix.
    if (!parse::is_valid_utf8(codigo)) {
        return fail("código de vinculação com caracteres inválidos (não é texto UTF-8): "
                    "digite o código como o painel mostra");
    }
    const std::string address = pair_address(base);

    HttpRequest pair;
    pair.method = "POST";
    pair.url = address;
    pair.headers = {{"Content-Type", "application/json"}};
    pair.body = nlohmann::json{{"codigo", std::string(codigo)}}.dump();
    auto answer = client.send(pair);
    if (!answer) {
        return fail(Error("sem acesso a " + address, {joined(answer.error())}));
    }

    auto parsed = parse::parse_json_strict(answer->body);
    const nlohmann::json body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
    if (answer->status < 200 || answer->status > 299) {
        const auto* error = text_member(body, "error");
        if (error != nullptr && *error == "codigo_invalido") {
            return fail("código inválido. Gere um novo no painel.");
        }
        if (error != nullptr && *error == "codigo_expirado") {
            return fail("código expirado (vale 15 minutos). Gere um novo no painel.");
        }
        if (error != nullptr && *error == "codigo_ja_usado") {
            return fail("este código já foi usado. Gere um novo no painel.");
        }
        return fail(fmt::format("vinculação recusada: {} (HTTP {})",
                                error != nullptr ? *error : std::string("erro desconhecido"),
                                status_text(answer->status)));
    }
    Result<RespostaPair> resposta =
        parsed ? read_resposta(body) : Result<RespostaPair>(fail(parsed.error()));
    if (!resposta) {
        return fail(resposta.error().context("resposta inesperada do painel"));
    }

    HttpRequest sign_in;
    sign_in.method = "POST";
    sign_in.url = with_query(identity_toolkit_base() + "/v1/accounts:signInWithCustomToken",
                             {{"key", resposta->apiKey}});
    sign_in.headers = {{"Content-Type", "application/json"}};
    sign_in.body =
        nlohmann::json{{"token", resposta->customToken}, {"returnSecureToken", true}}.dump();
    auto signed_in = client.send(sign_in);
    if (!signed_in) {
        return fail(signed_in.error());
    }
    if (signed_in->status >= 400 && signed_in->status <= 599) {
        return fail(Error("Firebase Auth recusou o token da vinculação",
                          {"HTTP " + status_text(signed_in->status)}));
    }
    auto auth = parse::parse_json_strict(signed_in->body);
    if (!auth) {
        return fail(auth.error());
    }
    const auto* refresh = text_member(*auth, "refreshToken");
    if (refresh == nullptr) {
        return fail("refreshToken ausente");
    }

    config::Credencial cred;
    cred.projectId = resposta->projectId;
    cred.apiKey = resposta->apiKey;
    cred.chipeiraId = resposta->chipeiraId;
    cred.chave = std::string(chave);
    cred.refreshToken = *refresh;
    cred.vinculadaEm = parse::unix_millis(std::chrono::system_clock::now());
    return cred;
}

} // namespace sms::nuvem
