// PDU decoder and long-SMS joiner. Every line of the input is decoded twice: as the PDU text
// it is, and as the hex of its bytes (so mutations reach the message structure), each with and
// without a service-centre field. Decoding is total (an SMS, another type or an error text),
// every text is valid UTF-8, the message type read alone agrees with the decoded one, and
// decoding as far as the data goes changes nothing on a PDU that decodes whole. The decoded
// SMS, and parts made from the raw bytes, then go through the joiner.

#include "parse/pdu.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sms;

std::string to_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

void check_sms(std::string_view hex, const parse::SmsRecebido& s, bool sem_smsc) {
    SMS_FUZZ_CHECK(parse::is_valid_utf8(s.de));
    SMS_FUZZ_CHECK(parse::is_valid_utf8(s.texto));
    SMS_FUZZ_CHECK(s.data.size() == 20 && s.data[2] == '/' && s.data[5] == '/' &&
                   s.data[8] == ',' && s.data[11] == ':' && s.data[14] == ':' &&
                   (s.data[17] == '+' || s.data[17] == '-'));
    SMS_FUZZ_CHECK(!s.tpdu.empty() && s.tpdu.size() * 2 + (sem_smsc ? 0 : 2) <= hex.size());
    SMS_FUZZ_CHECK((s.tpdu[0] & 0x03) == 0);
    SMS_FUZZ_CHECK(s.alfabeto == parse::Alfabeto::Ucs2 || s.dados_ucs2.empty());
    if (s.parte) {
        SMS_FUZZ_CHECK(s.parte->sequencia >= 1 && s.parte->sequencia <= s.parte->total);
        SMS_FUZZ_CHECK(s.parte->referencia16 || s.parte->referencia <= 0xFF);
    }
    if (s.alfabeto == parse::Alfabeto::Ucs2) {
        // The part's own text is what joining its bytes alone gives.
        parse::ParteLida p{1, s.alfabeto, s.texto, s.dados_ucs2};
        SMS_FUZZ_CHECK(parse::join_parts(1, {p}) == s.texto);
    }
}

std::optional<parse::TipoPdu> type_of(const parse::PduLido& r) {
    if (std::holds_alternative<parse::SmsRecebido>(r)) {
        return parse::TipoPdu::Deliver;
    }
    if (std::holds_alternative<parse::RelatorioEstado>(r)) {
        return parse::TipoPdu::RelatorioEstado;
    }
    return parse::TipoPdu::Submit;
}

void decode_one(std::string_view hex, bool sem_smsc, std::vector<parse::ParteLida>& partes) {
    auto r = parse::decode_pdu(hex, {.sem_smsc = sem_smsc});
    auto parcial = parse::decode_pdu(hex, {.sem_smsc = sem_smsc, .ate_onde_houver = true});
    const auto tipo = parse::pdu_type(hex, sem_smsc);
    if (parcial) {
        SMS_FUZZ_CHECK(tipo == type_of(*parcial));
        if (auto* s = std::get_if<parse::SmsRecebido>(&*parcial)) {
            check_sms(hex, *s, sem_smsc);
        }
    }
    if (!r) {
        SMS_FUZZ_CHECK(!r.error().empty() && parse::is_valid_utf8(r.error()));
        return;
    }
    SMS_FUZZ_CHECK(parcial && *parcial == *r);
    SMS_FUZZ_CHECK(tipo == type_of(*r));
    if (auto* s = std::get_if<parse::SmsRecebido>(&*r)) {
        SMS_FUZZ_CHECK(!s->truncado);
        check_sms(hex, *s, sem_smsc);
        const auto seq =
            s->parte ? s->parte->sequencia : static_cast<std::uint8_t>(partes.size() + 1);
        partes.push_back({seq, s->alfabeto, s->texto, s->dados_ucs2});
    } else if (auto* rel = std::get_if<parse::RelatorioEstado>(&*r)) {
        SMS_FUZZ_CHECK(parse::is_valid_utf8(rel->destinatario));
    } else {
        SMS_FUZZ_CHECK(std::holds_alternative<parse::SmsEnviado>(*r));
    }
}

// Parts straight from bytes: total, then (sequence, alphabet, length, bytes) records; the bytes
// are the text (any bytes, valid UTF-8 or not) or the UCS2 data.
std::uint8_t raw_parts(std::string_view in, std::vector<parse::ParteLida>& out) {
    if (in.empty()) {
        return 0;
    }
    const auto total = static_cast<std::uint8_t>(in[0]);
    std::size_t i = 1;
    while (i + 3 <= in.size()) {
        parse::ParteLida p;
        p.sequencia = static_cast<std::uint8_t>(in[i]);
        const bool ucs2 = (static_cast<unsigned char>(in[i + 1]) & 1) != 0;
        const std::size_t n =
            std::min<std::size_t>(static_cast<unsigned char>(in[i + 2]), in.size() - i - 3);
        const auto bytes = in.substr(i + 3, n);
        if (ucs2) {
            p.alfabeto = parse::Alfabeto::Ucs2;
            p.dados_ucs2.assign(bytes.begin(), bytes.end());
        } else {
            p.texto = std::string(bytes);
        }
        out.push_back(std::move(p));
        i += 3 + n;
    }
    return total;
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::as_text(data, size);
    std::vector<parse::ParteLida> partes;
    for (auto raw : fuzz::raw_lines(input)) {
        auto line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        const auto hex = to_hex(line);
        for (bool sem_smsc : {false, true}) {
            decode_one(line, sem_smsc, partes);
            decode_one(hex, sem_smsc, partes);
        }
    }
    const auto total = static_cast<std::uint8_t>(partes.size());
    const auto joined = parse::join_parts(total, partes);
    SMS_FUZZ_CHECK(parse::is_valid_utf8(joined));

    std::vector<parse::ParteLida> brutas;
    const auto total_bruto = raw_parts(input, brutas);
    std::vector<bool> presente(total_bruto + 1u, false);
    for (const auto& p : brutas) {
        if (p.sequencia >= 1 && p.sequencia <= total_bruto) {
            presente[p.sequencia] = true;
        }
    }
    std::size_t faltam = 0;
    for (unsigned s = 1; s <= total_bruto; ++s) {
        faltam += presente[s] ? 0 : 1;
    }
    const auto out = parse::join_parts(total_bruto, brutas);
    SMS_FUZZ_CHECK(parse::is_valid_utf8(out));
    SMS_FUZZ_CHECK(count(out, "[…]") >= faltam);
    return 0;
}
