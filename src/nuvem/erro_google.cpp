#include "nuvem/erro_google.hpp"

#include "parse/json_estrito.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace sms::nuvem {

std::optional<ErroGoogle> parse_google_error(std::string_view body) {
    auto json = parse::parse_json_strict(body);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    auto it = json->find("error");
    if (it == json->end() || !it->is_object()) {
        return std::nullopt;
    }
    ErroGoogle e;
    if (auto c = it->find("code"); c != it->end() && c->is_number_integer()) {
        e.code = c->get<int>();
    }
    if (auto m = it->find("message"); m != it->end() && m->is_string()) {
        e.message = m->get<std::string>();
    }
    if (auto s = it->find("status"); s != it->end() && s->is_string()) {
        e.status = s->get<std::string>();
    }
    if (e.message.empty() && e.status.empty()) {
        return std::nullopt;
    }
    return e;
}

std::string error_code_word(std::string_view message) {
    const auto end = message.find_first_of(" :");
    return std::string(message.substr(0, end));
}

bool is_definitive_token_refusal(std::string_view code_word) {
    static constexpr std::array<std::string_view, 4> kDefinitive = {
        "INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND"};
    for (auto word : kDefinitive) {
        if (code_word == word) {
            return true;
        }
    }
    return false;
}

std::string without_secrets(std::string text, const config::Credencial& cred) {
    for (const std::string* secret : {&cred.refreshToken, &cred.apiKey}) {
        if (secret->size() < 4) {
            continue; // too short to be told from ordinary text
        }
        for (auto pos = text.find(*secret); pos != std::string::npos;
             pos = text.find(*secret, pos)) {
            text.replace(pos, secret->size(), "…");
        }
    }
    return text;
}

} // namespace sms::nuvem
