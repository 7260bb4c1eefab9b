#include "parse/pdu.hpp"

#include "parse/alfabetos.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace sms::parse {

namespace {

using Erro = std::unexpected<std::string>;

// Hex digit values; 0xFF for any other character.
constexpr std::array<std::uint8_t, 256> kHexa = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0xFF);
    for (int i = 0; i < 10; ++i) {
        t['0' + i] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<std::uint8_t>(10 + i);
        t['a' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return t;
}();

// Longest service-centre field: type of address and 10 octets of digits.
constexpr std::size_t kMaxCentro = 11;

int hex_value(char c) {
    const std::uint8_t v = kHexa[static_cast<unsigned char>(c)];
    return v == 0xFF ? -1 : v;
}

// Bounds-checked reading of the TPDU octets.
class Leitor {
public:
    explicit Leitor(std::span<const std::uint8_t> b) : b_(b) {}
    std::size_t left() const { return b_.size() - pos_; }
    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (left() < n) {
            return false;
        }
        out = b_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (left() < 1) {
            return false;
        }
        out = b_[pos_++];
        return true;
    }
    std::span<const std::uint8_t> rest() const { return b_.subspan(pos_); }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

// Address field: length in semi-octets (useful ones), type of address, value.
struct Endereco {
    std::uint8_t digitos = 0;
    std::uint8_t tipo = 0;
    std::span<const std::uint8_t> valor;
};

bool read_address(Leitor& r, Endereco& out) {
    if (!r.byte(out.digitos) || !r.byte(out.tipo)) {
        return false;
    }
    return r.take((static_cast<std::size_t>(out.digitos) + 1) / 2, out.valor);
}

std::string format_address(const Endereco& a) {
    std::string out;
    const unsigned ton = (a.tipo >> 4) & 0x07;
    if (ton == 0x05) {
        // Alphanumeric: packed 7-bit default alphabet, as many septets as the semi-octets hold.
        append_gsm7(out, a.valor, 0, static_cast<std::size_t>(a.digitos) * 4 / 7);
        return out;
    }
    static constexpr char kDigitos[] = "0123456789*#abc";
    out.resize_and_overwrite(a.digitos + 1u, [&](char* p, std::size_t) {
        char* q = p;
        if (ton == 0x01) {
            *q++ = '+';
        }
        for (std::size_t i = 0; i < a.digitos; ++i) {
            const std::uint8_t b = a.valor[i / 2];
            const unsigned n = (i % 2 == 0) ? (b & 0x0F) : (b >> 4);
            if (n != 0x0F) { // filler
                *q++ = kDigitos[n];
            }
        }
        return static_cast<std::size_t>(q - p);
    });
    return out;
}

// Service-centre time stamp as the text-mode field: "yy/MM/dd,hh:mm:ss±zz" (quarter hours).
std::string format_scts(std::span<const std::uint8_t> t) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(20, '\0');
    auto two = [&](std::size_t at, std::uint8_t b) {
        out[at] = kHex[b & 0x0F];
        out[at + 1] = kHex[b >> 4];
    };
    two(0, t[0]);
    out[2] = '/';
    two(3, t[1]);
    out[5] = '/';
    two(6, t[2]);
    out[8] = ',';
    two(9, t[3]);
    out[11] = ':';
    two(12, t[4]);
    out[14] = ':';
    two(15, t[5]);
    // Bit 3 of the zone octet is the sign; the rest is the tens digit.
    out[17] = (t[6] & 0x08) ? '-' : '+';
    out[18] = kHex[t[6] & 0x07];
    out[19] = kHex[t[6] >> 4];
    return out;
}

struct Codificacao {
    Alfabeto alfabeto = Alfabeto::Gsm7;
    bool comprimido = false;
    std::optional<std::uint8_t> classe;
};

Codificacao read_dcs(std::uint8_t dcs) {
    Codificacao c;
    switch (dcs >> 4) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3: // general data coding
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: // the same, marked for automatic deletion
        c.comprimido = (dcs & 0x20) != 0;
        if (dcs & 0x10) {
            c.classe = static_cast<std::uint8_t>(dcs & 0x03);
        }
        switch ((dcs >> 2) & 0x03) {
        case 1:
            c.alfabeto = Alfabeto::Oito;
            break;
        case 2:
            c.alfabeto = Alfabeto::Ucs2;
            break;
        default: // 3 is reserved: read as the default alphabet
            c.alfabeto = Alfabeto::Gsm7;
        }
        break;
    case 0xE: // message waiting indication, store message, UCS2
        c.alfabeto = Alfabeto::Ucs2;
        break;
    case 0xF: // data coding / message class
        c.alfabeto = (dcs & 0x04) ? Alfabeto::Oito : Alfabeto::Gsm7;
        c.classe = static_cast<std::uint8_t>(dcs & 0x03);
        break;
    default: // 0x8..0xB reserved, 0xC/0xD waiting indication: default alphabet
        c.alfabeto = Alfabeto::Gsm7;
    }
    return c;
}

struct DadosUsuario {
    std::span<const std::uint8_t> ud;     // the user data octets, header included
    std::span<const std::uint8_t> cabeca; // the header's elements (after UDHL)
    std::size_t inicio = 0;               // first text septet (7-bit) or octet
    std::size_t fim = 0;                  // one past the last text septet or octet
    bool truncado = false;                // the UDL claimed more than the PDU holds
};

// UDL and the user data that follows; the header's bounds checked against both. With
// `parcial`, a UDL past the end keeps the user data up to the end of the PDU.
std::expected<DadosUsuario, std::string> read_user_data(Leitor& r, Alfabeto alfabeto, bool udhi,
                                                        bool parcial) {
    std::uint8_t udl = 0;
    if (!r.byte(udl)) {
        return Erro("PDU truncado: falta o tamanho dos dados (UDL)");
    }
    DadosUsuario d;
    const bool septetos = alfabeto == Alfabeto::Gsm7;
    std::size_t octetos = septetos ? (static_cast<std::size_t>(udl) * 7 + 7) / 8 : udl;
    d.fim = udl;
    if (r.left() < octetos) {
        if (!parcial) {
            return Erro("PDU truncado: o tamanho dos dados (UDL) passa do fim do PDU");
        }
        octetos = r.left();
        d.fim = septetos ? octetos * 8 / 7 : octetos;
        d.truncado = true;
    }
    r.take(octetos, d.ud);
    if (!udhi) {
        return d;
    }
    if (udl == 0) {
        return Erro("PDU inválido: cabeçalho indicado (UDHI) sem dados");
    }
    if (d.ud.empty()) {
        return Erro("PDU truncado: o cabeçalho dos dados passa do fim do PDU");
    }
    const std::size_t cab = 1 + static_cast<std::size_t>(d.ud[0]);
    // 7-bit text starts at the septet boundary after the header (fill bits in between).
    const std::size_t inicio = septetos ? (cab * 8 + 6) / 7 : cab;
    if (inicio > udl || cab > d.ud.size()) {
        return Erro("PDU inválido: o cabeçalho (UDHL) passa do tamanho dos dados (UDL)");
    }
    d.cabeca = d.ud.subspan(1, cab - 1);
    d.inicio = inicio;
    // Cut short right after the header (its fill bits included): no text.
    d.fim = std::max(d.fim, inicio);
    return d;
}

struct Cabecalho {
    std::optional<ParteConcatenada> parte;
    std::uint8_t travamento = 0; // locking shift language
    std::uint8_t simples = 0;    // single shift language
};

// A last element that runs past the header's end (or an identifier without its length) makes
// the whole header ignored (TS 23.040 9.2.3.24); the text still starts after UDHL.
Cabecalho read_header(std::span<const std::uint8_t> h) {
    Cabecalho c;
    std::size_t i = 0;
    while (i < h.size()) {
        if (h.size() - i < 2 || h.size() - i - 2 < h[i + 1]) {
            return {};
        }
        const std::uint8_t iei = h[i];
        const std::size_t n = h[i + 1];
        const auto v = h.subspan(i + 2, n);
        i += 2 + n;
        ParteConcatenada p;
        switch (iei) {
        case 0x00: // concatenation, 8-bit reference
            if (n != 3) {
                continue;
            }
            p = {v[0], false, v[1], v[2]};
            break;
        case 0x08: // concatenation, 16-bit reference
            if (n != 4) {
                continue;
            }
            p = {static_cast<std::uint16_t>((v[0] << 8) | v[1]), true, v[2], v[3]};
            break;
        case 0x24:
            if (n == 1) {
                c.simples = v[0];
            }
            continue;
        case 0x25:
            if (n == 1) {
                c.travamento = v[0];
            }
            continue;
        default: // elements we do not use are skipped
            continue;
        }
        // A count or sequence of 0, or a sequence past the count: the element is ignored.
        if (p.total != 0 && p.sequencia != 0 && p.sequencia <= p.total) {
            c.parte = p;
        }
    }
    return c;
}

std::expected<PduLido, std::string> decode_deliver(std::vector<std::uint8_t>&& tpdu, bool parcial) {
    Leitor r(tpdu);
    std::uint8_t fo = 0;
    Endereco oa;
    std::uint8_t pid = 0;
    std::uint8_t dcs = 0;
    std::span<const std::uint8_t> scts;
    if (!r.byte(fo) || !read_address(r, oa)) {
        return Erro("PDU truncado: endereço de origem incompleto");
    }
    if (oa.digitos > 20) {
        return Erro("PDU inválido: endereço de origem longo demais");
    }
    if (!r.byte(pid) || !r.byte(dcs) || !r.take(7, scts)) {
        return Erro("PDU truncado: cabeçalho da mensagem incompleto");
    }
    const Codificacao cod = read_dcs(dcs);
    if (cod.comprimido) {
        return Erro("PDU com texto comprimido, que não é suportado");
    }
    auto ud = read_user_data(r, cod.alfabeto, (fo & 0x40) != 0, parcial);
    if (!ud) {
        return std::unexpected(std::move(ud.error()));
    }
    const Cabecalho cab = read_header(ud->cabeca);

    SmsRecebido sms;
    sms.de = format_address(oa);
    sms.data = format_scts(scts);
    sms.alfabeto = cod.alfabeto;
    sms.parte = cab.parte;
    sms.pid = pid;
    sms.dcs = dcs;
    sms.classe = cod.classe;
    sms.truncado = ud->truncado;
    switch (cod.alfabeto) {
    case Alfabeto::Gsm7:
        sms.texto.reserve(ud->fim - ud->inicio + 8);
        append_gsm7(sms.texto, ud->ud, ud->inicio, ud->fim - ud->inicio, cab.travamento,
                    cab.simples);
        break;
    case Alfabeto::Oito:
        sms.texto.reserve((ud->fim - ud->inicio) * 2);
        append_latin1(sms.texto, ud->ud.subspan(ud->inicio, ud->fim - ud->inicio));
        break;
    case Alfabeto::Ucs2: {
        const auto bytes = ud->ud.subspan(ud->inicio, ud->fim - ud->inicio);
        sms.texto.reserve(bytes.size() * 3 / 2);
        append_ucs2(sms.texto, bytes);
        sms.dados_ucs2.assign(bytes.begin(), bytes.end());
        break;
    }
    }
    sms.tpdu = std::move(tpdu); // no view into it is used past this point
    return sms;
}

std::expected<PduLido, std::string> decode_status_report(std::span<const std::uint8_t> tpdu) {
    Leitor r(tpdu);
    std::uint8_t fo = 0;
    RelatorioEstado rel;
    Endereco ra;
    std::span<const std::uint8_t> tempos;
    if (!r.byte(fo) || !r.byte(rel.referencia) || !read_address(r, ra) || !r.take(14, tempos) ||
        !r.byte(rel.estado)) {
        return Erro("PDU truncado: relatório de entrega incompleto");
    }
    if (ra.digitos > 20) {
        return Erro("PDU inválido: endereço do destinatário longo demais");
    }
    rel.destinatario = format_address(ra);
    return rel;
}

std::expected<PduLido, std::string> decode_submit(std::span<const std::uint8_t> tpdu,
                                                  bool parcial) {
    Leitor r(tpdu);
    std::uint8_t fo = 0;
    std::uint8_t mr = 0;
    Endereco da;
    std::uint8_t pid = 0;
    std::uint8_t dcs = 0;
    if (!r.byte(fo) || !r.byte(mr) || !read_address(r, da) || !r.byte(pid) || !r.byte(dcs)) {
        return Erro("PDU truncado: mensagem enviada incompleta");
    }
    if (da.digitos > 20) {
        return Erro("PDU inválido: endereço do destinatário longo demais");
    }
    static constexpr std::size_t kValidade[] = {0, 7, 1, 7}; // by TP-VPF
    std::span<const std::uint8_t> vp;
    if (!r.take(kValidade[(fo >> 3) & 0x03], vp)) {
        return Erro("PDU truncado: mensagem enviada incompleta");
    }
    const Codificacao cod = read_dcs(dcs);
    auto ud = read_user_data(r, cod.alfabeto, (fo & 0x40) != 0, parcial);
    if (!ud) {
        return std::unexpected(std::move(ud.error()));
    }
    return SmsEnviado{};
}

} // namespace

std::expected<PduLido, std::string> decode_pdu(std::string_view hex, OpcoesPdu opcoes) {
    if (hex.empty()) {
        return Erro("PDU vazio");
    }
    if (hex.size() % 2 != 0) {
        return Erro("PDU com número ímpar de dígitos hexadecimais");
    }
    // Service-centre address: its length octet (type of address included), then skipped.
    std::size_t prefixo = 0; // octets before the TPDU
    if (!opcoes.sem_smsc) {
        const int h0 = hex_value(hex[0]);
        const int h1 = hex_value(hex[1]);
        if (h0 < 0 || h1 < 0) {
            return Erro("PDU com caractere que não é hexadecimal");
        }
        const auto sca = static_cast<std::size_t>(h0 * 16 + h1);
        if (sca > kMaxCentro) {
            return Erro("PDU inválido: endereço do centro de serviço longo demais");
        }
        prefixo = 1 + sca;
        if (hex.size() / 2 < prefixo + 1) {
            return Erro("PDU truncado: falta a mensagem depois do centro de serviço");
        }
        for (std::size_t i = 2; i < 2 * prefixo; ++i) {
            if (hex_value(hex[i]) < 0) {
                return Erro("PDU com caractere que não é hexadecimal");
            }
        }
    }
    std::vector<std::uint8_t> tpdu(hex.size() / 2 - prefixo);
    unsigned invalido = 0; // checked once after the loop
    const auto* at = reinterpret_cast<const unsigned char*>(hex.data()) + 2 * prefixo;
    for (std::size_t i = 0; i < tpdu.size(); ++i, at += 2) {
        const unsigned hi = kHexa[at[0]];
        const unsigned lo = kHexa[at[1]];
        invalido |= hi | lo;
        tpdu[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
    }
    if (invalido & 0xF0) {
        return Erro("PDU com caractere que não é hexadecimal");
    }

    switch (tpdu[0] & 0x03) {
    case 0x00:
        return decode_deliver(std::move(tpdu), opcoes.ate_onde_houver);
    case 0x01:
        return decode_submit(tpdu, opcoes.ate_onde_houver);
    case 0x02:
        return decode_status_report(tpdu);
    default:
        return Erro("PDU de tipo reservado (TP-MTI 3)");
    }
}

std::optional<TipoPdu> pdu_type(std::string_view hex, bool sem_smsc) {
    std::size_t prefixo = 0;
    if (!sem_smsc) {
        if (hex.size() < 2 || hex_value(hex[0]) < 0 || hex_value(hex[1]) < 0) {
            return std::nullopt;
        }
        const auto sca = static_cast<std::size_t>(hex_value(hex[0]) * 16 + hex_value(hex[1]));
        if (sca > kMaxCentro) {
            return std::nullopt;
        }
        prefixo = 1 + sca;
    }
    if (hex.size() < 2 * prefixo + 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 2 * prefixo + 2; ++i) {
        if (hex_value(hex[i]) < 0) {
            return std::nullopt;
        }
    }
    // In storage the direction is known: DELIVER and STATUS-REPORT come in, SUBMIT goes out.
    switch (hex_value(hex[2 * prefixo + 1]) & 0x03) {
    case 0x00:
        return TipoPdu::Deliver;
    case 0x01:
        return TipoPdu::Submit;
    case 0x02:
        return TipoPdu::RelatorioEstado;
    default:
        return TipoPdu::Reservado;
    }
}

} // namespace sms::parse
