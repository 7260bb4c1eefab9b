#include "at/avisos.hpp"

#include <array>

namespace sms::at {

namespace {

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `"SM",3`, `"SM", 3`, `SM,3`; the index fits in 32 bits; nothing after it.
std::optional<AvisoSms> storage_and_index(std::string_view rest) {
    rest = skip_blanks(rest);
    AvisoSms out;
    const bool quoted = !rest.empty() && rest.front() == '"';
    if (quoted) {
        rest.remove_prefix(1);
    }
    auto end = rest.find_first_of(quoted ? "\"" : ", \t");
    if (end == std::string_view::npos || end == 0) {
        return std::nullopt;
    }
    out.memoria = std::string(rest.substr(0, end));
    for (char c : out.memoria) {
        const bool word =
            is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!word) {
            return std::nullopt;
        }
    }
    rest.remove_prefix(end + (quoted ? 1 : 0));
    rest = skip_blanks(rest);
    if (rest.empty() || rest.front() != ',') {
        return std::nullopt;
    }
    rest = skip_blanks(rest.substr(1));
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) {
        value = value * 10 + static_cast<unsigned>(rest[digits] - '0');
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
        ++digits;
    }
    if (digits == 0 || !skip_blanks(rest.substr(digits)).empty()) {
        return std::nullopt;
    }
    out.indice = static_cast<std::uint32_t>(value);
    return out;
}

// "+CREG: 1": the unsolicited form has the status alone (the reply to AT+CREG? has two fields).
bool is_registration_report(std::string_view line) {
    for (std::string_view prefix : {"+CREG:", "+CGREG:", "+CEREG:"}) {
        if (line.starts_with(prefix)) {
            auto rest = skip_blanks(line.substr(prefix.size()));
            return !rest.empty() && rest.size() <= 2 && is_digit(rest[0]) &&
                   (rest.size() == 1 || is_digit(rest[1]));
        }
    }
    return false;
}

// Lines modules print when they power up or restart on their own.
constexpr std::array<std::string_view, 7> kInicio = {
    "RDY", "^SYSSTART", "SMS Ready", "Call Ready", "PB DONE", "+PBREADY", "+CFUN: 1",
};

// Periodic status lines of common modules; never an answer to a command we send.
constexpr std::array<std::string_view, 22> kPeriodicos = {
    "^RSSI:",  "^MODE:",  "^BOOT:", "^SRVST:", "^SIMST:", "^HCSQ:",   "^DSFLOWRPT:", "^NWTIME:",
    "^CSNR:",  "+CRING:", "+CLIP:", "^STIN:",  "+CIEV:",  "+QIND:",   "+CUSD:",      "+CGEV:",
    "*PSUTTZ", "DST:",    "+CTZV:", "+CTZE:",  "^SCKS:",  "+STKPCI:",
};

} // namespace

Aviso classify_unsolicited(std::string_view line) {
    if (line.starts_with("+CMT:")) {
        return {TipoAviso::Entrega, {}};
    }
    if (line.starts_with("+CDS:")) {
        return {TipoAviso::Relatorio, {}};
    }
    if (line.starts_with("+CBM:")) {
        return {TipoAviso::Difusao, {}};
    }
    if (line.starts_with("^SMMEMFULL") || line == "^SMGO: 2" || line == "^SMGO:2") {
        return {TipoAviso::MemoriaCheia, {}};
    }
    for (std::string_view prefix : {"+CMTI:", "+CDSI:"}) {
        if (line.starts_with(prefix)) {
            if (auto s = storage_and_index(line.substr(prefix.size()))) {
                return {TipoAviso::Sms, std::move(*s)};
            }
            return {TipoAviso::Outro, {}};
        }
    }
    for (auto boot : kInicio) {
        if (line == boot) {
            return {TipoAviso::Reinicio, {}};
        }
    }
    if (line == "RING" || line == "NO CARRIER" || is_registration_report(line)) {
        return {TipoAviso::Outro, {}};
    }
    for (auto prefix : kPeriodicos) {
        if (line.starts_with(prefix)) {
            return {TipoAviso::Outro, {}};
        }
    }
    return {};
}

} // namespace sms::at
