#include "nuvem/erro_google.hpp"

#include "parse/json_estrito.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>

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

std::string without_bearer_values(std::string text) {
    static constexpr std::string_view kWord = "bearer";
    for (std::size_t at = 0; at + kWord.size() < text.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < kWord.size() && match; ++i) {
            match = std::tolower(static_cast<unsigned char>(text[at + i])) == kWord[i];
        }
        if (!match || (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])))) {
            continue;
        }
        std::size_t start = at + kWord.size();
        std::size_t value = start;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t' ||
                                       text[value] == '=' || text[value] == ':')) {
            ++value;
        }
        if (value == start) {
            continue; // "bearers", "Bearer-Token"...
        }
        std::size_t end = value;
        // A token's characters (RFC 6750 b64token); quotes, blanks and separators end it.
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) ||
                std::string_view("-._~+/=").find(text[end]) != std::string_view::npos)) {
            ++end;
        }
        if (end > value) {
            text.replace(value, end - value, "…");
        }
        at = value;
    }
    return text;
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
    return without_bearer_values(std::move(text));
}

} // namespace sms::nuvem
