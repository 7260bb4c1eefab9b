#include "nuvem/enderecos.hpp"

#include "plataforma/sistema.hpp"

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
