#include "nuvem/enderecos.hpp"

#include "parse/json_estrito.hpp"
#include "parse/texto.hpp"
#include "plataforma/sistema.hpp"

#include <fmt/format.h>

#include <optional>

namespace sms::nuvem {

namespace {

std::optional<std::string> emulator_host(const char* var) {
    auto host = os::get_env(var);
    if (!host || host->empty()) {
        return std::nullopt;
    }
    return host;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Four decimal parts 0-255 without leading zeros ("0127" would be octal to some parsers),
// the first 127.
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        int value = 0;
        while (i < host.size() && is_digit(host[i]) && i - start < 3) {
            value = value * 10 + (host[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) {
            return false;
        }
        if (parts == 0 && value != 127) {
            return false;
        }
        ++parts;
        if (i == host.size()) {
            break;
        }
        if (host[i] != '.' || parts == 4) {
            return false;
        }
        ++i;
    }
    return parts == 4;
}

bool is_ipv6_loopback(std::string_view host) {
    return host == "::1" || host == "0:0:0:0:0:0:0:1";
}

// "1" to "65535", digits only.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5 || port.front() == '0') {
        return false;
    }
    long value = 0;
    for (char c : port) {
        if (!is_digit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

bool valid_emulator_value(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = value.substr(1, close - 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
            if (!valid_port(port)) {
                return false;
            }
        }
        return is_ipv6_loopback(host);
    }
    if (const auto colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        if (!valid_port(port)) {
            return false;
        }
    }
    return equal_ascii_nocase(host, "localhost") || is_ipv4_loopback(host);
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view text, bool space_as_plus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ' && space_as_plus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    return equal_ascii_nocase(host, "localhost") || is_ipv4_loopback(host) ||
           is_ipv6_loopback(host);
}

Result<> check_emulator_host(std::string_view var, std::string_view value) {
    if (valid_emulator_value(value)) {
        return {};
    }
    return fail(fmt::format("{}={} recusado: o emulador só é aceito neste computador "
                            "(localhost, 127.0.0.0/8 ou [::1], com a porta, como "
                            "127.0.0.1:9099); apague a variável para usar o painel de verdade",
                            var, parse::shorten(parse::to_valid_utf8(value), parse::kMaxQuoted)));
}

Result<> check_emulator_hosts() {
    for (const char* var : {kAuthEmulatorVar, kFirestoreEmulatorVar}) {
        if (auto host = emulator_host(var)) {
            if (auto ok = check_emulator_host(var, *host); !ok) {
                return ok;
            }
        }
    }
    return {};
}

Result<> check_plain_http_host(std::string_view host) {
    if (is_loopback_host(host)) {
        return {};
    }
    if (auto emulators = check_emulator_hosts(); !emulators) {
        return emulators;
    }
    return fail(fmt::format("conexão sem TLS recusada para {}: http:// só é aceito para este "
                            "computador (localhost, 127.0.0.1 ou ::1)",
                            parse::shorten(parse::to_valid_utf8(host), parse::kMaxQuoted)));
}

std::string identity_toolkit_base() {
    if (auto host = emulator_host(kAuthEmulatorVar)) {
        return "http://" + *host + "/" + std::string(kIdentityToolkitHost);
    }
    return "https://" + std::string(kIdentityToolkitHost);
}

std::string secure_token_base() {
    if (auto host = emulator_host(kAuthEmulatorVar)) {
        return "http://" + *host + "/" + std::string(kSecureTokenHost);
    }
    return "https://" + std::string(kSecureTokenHost);
}

std::string firestore_base() {
    if (auto host = emulator_host(kFirestoreEmulatorVar)) {
        return "http://" + *host;
    }
    return "https://" + std::string(kFirestoreHost);
}

std::string percent_encode_segment(std::string_view text) {
    return encode(text, false);
}

std::string form_encode(std::string_view text) {
    return encode(text, true);
}

std::string form_encode_pairs(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += form_encode(k);
        out.push_back('=');
        out += form_encode(v);
    }
    return out;
}

std::string with_query(std::string address, const QueryPairs& pairs) {
    if (!pairs.empty()) {
        address.push_back('?');
        address += form_encode_pairs(pairs);
    }
    return address;
}

} // namespace sms::nuvem
