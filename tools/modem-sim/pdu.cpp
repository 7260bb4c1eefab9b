#include "pdu.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sms::sim::pdu {

namespace {

// TS 23.038 6.2.1: the default alphabet, by septet.
constexpr char32_t kDefault[128] = {
    U'@', U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç',  U'\n', U'Ø', U'ø', U'\r', U'Å',
    U'å', U'Δ', U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ',  U'Θ',  U'Ξ', 0x1B, U'Æ',  U'æ',
    U'ß', U'É', U' ', U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(',  U')', U'*', U'+',  U',',
    U'-', U'.', U'/', U'0', U'1', U'2', U'3', U'4', U'5', U'6',  U'7',  U'8', U'9', U':',  U';',
    U'<', U'=', U'>', U'?', U'¡', U'A', U'B', U'C', U'D', U'E',  U'F',  U'G', U'H', U'I',  U'J',
    U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R', U'S', U'T',  U'U',  U'V', U'W', U'X',  U'Y',
    U'Z', U'Ä', U'Ö', U'Ñ', U'Ü', U'§', U'¿', U'a', U'b', U'c',  U'd',  U'e', U'f', U'g',  U'h',
    U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',  U's',  U't', U'u', U'v',  U'w',
    U'x', U'y', U'z', U'ä', U'ö', U'ñ', U'ü', U'à'};

// TS 23.038 6.2.1.1: the extension table reached through ESC (0x1B).
struct Extensao {
    char32_t cp;
    std::uint8_t septeto;
};
constexpr Extensao kExtensao[] = {{U'\f', 0x0A}, {U'^', 0x14}, {U'{', 0x28}, {U'}', 0x29},
                                  {U'\\', 0x2F}, {U'[', 0x3C}, {U'~', 0x3D}, {U']', 0x3E},
                                  {U'|', 0x40},  {U'€', 0x65}};

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            ok = ok && (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? len : 1;
    }
    return out;
}

std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::uint8_t bcd_swapped(int v) {
    return static_cast<std::uint8_t>(((v % 10) << 4) | ((v / 10) % 10));
}

int two_digits(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
        throw std::invalid_argument("data inválida (use aa/MM/dd,hh:mm:ss+zz)");
    }
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t udh_octets(const std::vector<ElementoCabecalho>& udh) {
    if (udh.empty()) {
        return 0;
    }
    std::size_t n = 1;
    for (auto& ie : udh) {
        n += 2 + ie.dados.size();
    }
    return n;
}

} // namespace

std::optional<Bytes> gsm7_septets(std::string_view utf8) {
    Bytes out;
    for (char32_t cp : code_points(utf8)) {
        auto it = std::find(std::begin(kDefault), std::end(kDefault), cp);
        if (it != std::end(kDefault) && cp != 0x1B) {
            out.push_back(static_cast<std::uint8_t>(it - std::begin(kDefault)));
            continue;
        }
        auto ext = std::find_if(std::begin(kExtensao), std::end(kExtensao),
                                [&](const Extensao& e) { return e.cp == cp; });
        if (ext == std::end(kExtensao)) {
            return std::nullopt;
        }
        out.push_back(0x1B);
        out.push_back(ext->septeto);
    }
    return out;
}

Bytes ucs2_octets(std::string_view utf8) {
    Bytes out;
    auto put = [&](unsigned u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    };
    for (char32_t cp : code_points(utf8)) {
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            put(0xD800 + static_cast<unsigned>(cp >> 10));
            put(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            put(cp > 0xFFFF ? 0xFFFD : static_cast<unsigned>(cp));
        }
    }
    return out;
}

Bytes latin1_octets(std::string_view utf8) {
    Bytes out;
    for (char32_t cp : code_points(utf8)) {
        out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    }
    return out;
}

Corpo corpo_automatico(std::string_view utf8) {
    if (auto s = gsm7_septets(utf8)) {
        return Corpo{Alfabeto::gsm7, std::move(*s)};
    }
    return Corpo{Alfabeto::ucs2, ucs2_octets(utf8)};
}

Bytes pack7(const Bytes& septets, unsigned fill) {
    std::size_t bits = fill + 7 * septets.size();
    Bytes out((bits + 7) / 8, 0);
    std::size_t pos = fill;
    for (std::uint8_t s : septets) {
        unsigned v = s & 0x7Fu;
        out[pos / 8] = static_cast<std::uint8_t>(out[pos / 8] | (v << (pos % 8)));
        if (pos % 8 > 1) {
            out[pos / 8 + 1] = static_cast<std::uint8_t>(out[pos / 8 + 1] | (v >> (8 - pos % 8)));
        }
        pos += 7;
    }
    return out;
}

Bytes semi_octets(std::string_view digits) {
    Bytes out;
    auto nibble = [](char c) -> unsigned {
        switch (c) {
        case '*':
            return 0xA;
        case '#':
            return 0xB;
        default:
            return static_cast<unsigned>(c - '0') & 0xF;
        }
    };
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned lo = nibble(digits[i]);
        unsigned hi = i + 1 < digits.size() ? nibble(digits[i + 1]) : 0xF;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

Bytes endereco(const Endereco& e) {
    std::string_view v = e.valor;
    bool internacional = v.starts_with('+') && all_digits(v.substr(1));
    bool numerico = all_digits(v);
    std::uint8_t tipo = e.tipo ? *e.tipo : internacional ? 0x91 : numerico ? 0x81 : 0xD0;
    if ((tipo & 0x70) == 0x50) {
        // Alphanumeric (TS 23.040 9.1.2.5): GSM 7-bit packed, the length in useful semi-octets.
        // A character outside the alphabet becomes '?', as a network would show it.
        Bytes septets;
        for (char32_t cp : code_points(v)) {
            auto s = gsm7_septets(utf8_of(cp));
            if (!s) {
                s = Bytes{0x3F};
            }
            septets.insert(septets.end(), s->begin(), s->end());
        }
        septets.resize(std::min<std::size_t>(septets.size(), 11)); // 11 characters at most
        Bytes packed = pack7(septets);
        Bytes out{static_cast<std::uint8_t>((septets.size() * 7 + 3) / 4), tipo};
        out.insert(out.end(), packed.begin(), packed.end());
        return out;
    }
    if (internacional) {
        v.remove_prefix(1);
    }
    Bytes digits = semi_octets(v);
    Bytes out{static_cast<std::uint8_t>(v.size()), tipo};
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Bytes endereco_smsc(std::string_view numero) {
    if (numero.empty()) {
        return Bytes{0x00};
    }
    bool internacional = numero.starts_with('+');
    if (internacional) {
        numero.remove_prefix(1);
    }
    Bytes digits = semi_octets(numero);
    Bytes out{static_cast<std::uint8_t>(digits.size() + 1),
              static_cast<std::uint8_t>(internacional ? 0x91 : 0x81)};
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Bytes carimbo(std::string_view s) {
    // yy/MM/dd,hh:mm:ss±zz
    if (s.size() != 20 || (s[17] != '+' && s[17] != '-')) {
        throw std::invalid_argument("data inválida (use aa/MM/dd,hh:mm:ss+zz)");
    }
    Bytes out;
    for (std::size_t at : {0u, 3u, 6u, 9u, 12u, 15u}) {
        out.push_back(bcd_swapped(two_digits(s, at)));
    }
    // TS 23.040 9.2.3.11: quarter hours, the sign in bit 3 of the swapped octet.
    int quartos = two_digits(s, 18);
    out.push_back(static_cast<std::uint8_t>(bcd_swapped(quartos) | (s[17] == '-' ? 0x08 : 0)));
    return out;
}

Bytes dados_usuario(const std::vector<ElementoCabecalho>& udh, const Corpo& corpo) {
    Bytes header;
    if (!udh.empty()) {
        header.push_back(static_cast<std::uint8_t>(udh_octets(udh) - 1));
        for (auto& ie : udh) {
            header.push_back(ie.iei);
            header.push_back(static_cast<std::uint8_t>(ie.dados.size()));
            header.insert(header.end(), ie.dados.begin(), ie.dados.end());
        }
    }
    Bytes out;
    if (corpo.alfabeto == Alfabeto::gsm7) {
        // TS 23.040 9.2.3.24: the text starts on a septet boundary after the header; the UDL
        // counts septets, header and fill bits included.
        std::size_t header_bits = header.size() * 8;
        unsigned fill = static_cast<unsigned>((7 - header_bits % 7) % 7);
        std::size_t udl = (header_bits + fill) / 7 + corpo.unidades.size();
        Bytes packed = pack7(corpo.unidades, fill); // header_bits is whole octets
        out.push_back(static_cast<std::uint8_t>(udl));
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), packed.begin(), packed.end());
        return out;
    }
    out.push_back(static_cast<std::uint8_t>(header.size() + corpo.unidades.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), corpo.unidades.begin(), corpo.unidades.end());
    return out;
}

namespace {

std::uint8_t dcs_padrao(const Corpo& c, const std::optional<std::uint8_t>& dcs) {
    if (dcs) {
        return *dcs;
    }
    switch (c.alfabeto) {
    case Alfabeto::gsm7:
        return 0x00;
    case Alfabeto::dados8:
        return 0x04;
    case Alfabeto::ucs2:
        return 0x08;
    }
    return 0x00;
}

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

Bytes encode(const Entrega& e) {
    Bytes out = endereco_smsc(e.smsc);
    // TP-MTI 00, TP-MMS (bit 2) set when no more messages wait, TP-SRI bit 5, TP-UDHI bit 6.
    std::uint8_t fo = 0x00;
    if (!e.mais_mensagens) {
        fo |= 0x04;
    }
    if (e.pedido_relatorio) {
        fo |= 0x20;
    }
    if (!e.udh.empty()) {
        fo |= 0x40;
    }
    out.push_back(fo);
    append(out, endereco(e.remetente));
    out.push_back(e.pid);
    out.push_back(dcs_padrao(e.corpo, e.dcs));
    append(out, carimbo(e.scts));
    append(out, dados_usuario(e.udh, e.corpo));
    return out;
}

Bytes encode(const Relatorio& r) {
    Bytes out = endereco_smsc(r.smsc);
    out.push_back(0x06); // TP-MTI 10, TP-MMS set, TP-SRQ clear (result of a SUBMIT)
    out.push_back(r.mr);
    append(out, endereco(r.destinatario));
    append(out, carimbo(r.scts));
    append(out, carimbo(r.descarga));
    out.push_back(r.status);
    return out;
}

Bytes encode(const Submissao& s) {
    Bytes out = endereco_smsc(s.smsc);
    // TP-MTI 01, TP-VPF 10 (relative) when a validity is given, TP-UDHI bit 6.
    std::uint8_t fo = 0x01;
    if (s.validade) {
        fo |= 0x10;
    }
    if (!s.udh.empty()) {
        fo |= 0x40;
    }
    out.push_back(fo);
    out.push_back(s.mr);
    append(out, endereco(s.destino));
    out.push_back(s.pid);
    out.push_back(dcs_padrao(s.corpo, s.dcs));
    if (s.validade) {
        out.push_back(*s.validade);
    }
    append(out, dados_usuario(s.udh, s.corpo));
    return out;
}

bool cabe_em_uma(const Corpo& corpo) {
    return corpo.alfabeto == Alfabeto::gsm7 ? corpo.unidades.size() <= 160
                                            : corpo.unidades.size() <= 140;
}

std::vector<Bytes> encode_partes(const Entrega& base, const Referencia& ref) {
    std::size_t header = ref.dezesseis_bits ? 7 : 6; // UDHL + IE
    const Corpo& c = base.corpo;
    std::vector<Bytes> pedacos;
    if (c.alfabeto == Alfabeto::gsm7) {
        std::size_t max = (140 - header) * 8 / 7; // 153 or 152 septets
        Bytes atual;
        for (std::size_t i = 0; i < c.unidades.size(); ++i) {
            // An escape stays with the character it introduces.
            std::size_t n = c.unidades[i] == 0x1B && i + 1 < c.unidades.size() ? 2 : 1;
            if (atual.size() + n > max) {
                pedacos.push_back(std::move(atual));
                atual.clear();
            }
            atual.insert(atual.end(), c.unidades.begin() + static_cast<std::ptrdiff_t>(i),
                         c.unidades.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n - 1;
        }
        if (!atual.empty()) {
            pedacos.push_back(std::move(atual));
        }
    } else {
        std::size_t max = 140 - header;
        if (c.alfabeto == Alfabeto::ucs2) {
            max -= max % 2; // whole code units
        }
        for (std::size_t i = 0; i < c.unidades.size(); i += max) {
            std::size_t n = std::min(max, c.unidades.size() - i);
            pedacos.emplace_back(c.unidades.begin() + static_cast<std::ptrdiff_t>(i),
                                 c.unidades.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
    }
    if (pedacos.empty()) {
        pedacos.emplace_back();
    }
    if (pedacos.size() > 255) {
        throw std::invalid_argument("texto longo demais (mais de 255 partes)");
    }
    std::vector<Bytes> out;
    for (std::size_t k = 0; k < pedacos.size(); ++k) {
        Entrega parte = base;
        ElementoCabecalho ie;
        if (ref.dezesseis_bits) {
            ie.iei = 0x08;
            ie.dados = {static_cast<std::uint8_t>(ref.valor >> 8),
                        static_cast<std::uint8_t>(ref.valor & 0xFF)};
        } else {
            ie.iei = 0x00;
            ie.dados = {static_cast<std::uint8_t>(ref.valor & 0xFF)};
        }
        ie.dados.push_back(static_cast<std::uint8_t>(pedacos.size()));
        ie.dados.push_back(static_cast<std::uint8_t>(k + 1));
        parte.udh.insert(parte.udh.begin(), ie);
        parte.corpo.unidades = pedacos[k];
        parte.mais_mensagens = k + 1 < pedacos.size();
        out.push_back(encode(parte));
    }
    return out;
}

std::string hex(const Bytes& b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(b.size() * 2);
    for (std::uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 0xF];
    }
    return out;
}

std::optional<Bytes> from_hex(std::string_view h) {
    if (h.size() % 2 != 0) {
        return std::nullopt;
    }
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    Bytes out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int hi = val(h[i]);
        int lo = val(h[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::size_t tpdu_length(const Bytes& pdu) {
    if (pdu.empty()) {
        return 0;
    }
    std::size_t sca = 1 + pdu[0];
    return pdu.size() > sca ? pdu.size() - sca : 0;
}

std::optional<int> tipo_mensagem(const Bytes& pdu) {
    if (pdu.empty() || pdu.size() <= std::size_t{1} + pdu[0]) {
        return std::nullopt;
    }
    return pdu[std::size_t{1} + pdu[0]] & 0x03;
}

} // namespace sms::sim::pdu
