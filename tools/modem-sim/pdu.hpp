#pragma once
// The simulator's own SMS PDU encoder (3GPP TS 23.040 layouts, TS 23.038 alphabets). Kept apart
// from the agent's decoder on purpose: each checks the other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::sim::pdu {

using Bytes = std::vector<std::uint8_t>;

enum class Alfabeto { gsm7, dados8, ucs2 };

// User data before packing: septets (gsm7, one per byte, escapes included) or octets.
struct Corpo {
    Alfabeto alfabeto = Alfabeto::gsm7;
    Bytes unidades;
};

// "+5511..." international (TOA 0x91), digits only: unknown type (0x81), anything else an
// alphanumeric name packed 7-bit (0xD0). `tipo` forces the type-of-address octet.
struct Endereco {
    std::string valor;
    std::optional<std::uint8_t> tipo;
};

struct ElementoCabecalho {
    std::uint8_t iei = 0;
    Bytes dados;
};

struct Entrega {
    std::string smsc = "+5511999000000"; // "" encodes the 00 "use the stored centre" octet
    Endereco remetente{"+5511999990000", std::nullopt};
    std::uint8_t pid = 0;
    std::optional<std::uint8_t> dcs;           // default 0x00 / 0x04 / 0x08 by alphabet
    std::string scts = "24/05/01,12:34:56-12"; // yy/MM/dd,hh:mm:ss±zz, zz in quarter hours
    std::vector<ElementoCabecalho> udh;
    Corpo corpo;
    bool mais_mensagens = false;   // TP-MMS clear
    bool pedido_relatorio = false; // TP-SRI
};

struct Relatorio {
    std::string smsc = "+5511999000000";
    std::uint8_t mr = 1;
    Endereco destinatario{"+5511999990000", std::nullopt};
    std::string scts = "24/05/01,12:34:56-12";
    std::string descarga = "24/05/01,12:35:02-12";
    std::uint8_t status = 0; // 0: delivered
};

struct Submissao {
    std::string smsc; // stored messages usually carry 00
    std::uint8_t mr = 0;
    Endereco destino{"+5511999990000", std::nullopt};
    std::uint8_t pid = 0;
    std::optional<std::uint8_t> dcs;
    std::optional<std::uint8_t> validade; // relative validity period octet
    std::vector<ElementoCabecalho> udh;
    Corpo corpo;
};

// Default alphabet septets for UTF-8 text (extension characters as ESC + code), or nullopt
// when a character has no GSM 7-bit form.
std::optional<Bytes> gsm7_septets(std::string_view utf8);
// UTF-16BE octets (surrogate pairs above U+FFFF). Invalid UTF-8 becomes U+FFFD.
Bytes ucs2_octets(std::string_view utf8);
// ISO-8859-1 octets ('?' for anything above U+00FF).
Bytes latin1_octets(std::string_view utf8);
// GSM 7-bit when every character has a form there, else UCS2.
Corpo corpo_automatico(std::string_view utf8);

// Packs septets LSB first starting `fill` bits into the output (TS 23.038 6.1.2.1.1).
Bytes pack7(const Bytes& septets, unsigned fill = 0);

Bytes semi_octets(std::string_view digits);   // "12345" -> 21 43 F5
Bytes endereco(const Endereco& e);            // length, type, value (TP-OA/DA/RA)
Bytes endereco_smsc(std::string_view numero); // length in octets, type, value; "" -> 00
Bytes carimbo(std::string_view scts);         // 7 octets TP-SCTS

// TP-UDL followed by TP-UD, with the header (UDHI is the caller's first-octet bit).
Bytes dados_usuario(const std::vector<ElementoCabecalho>& udh, const Corpo& corpo);

Bytes encode(const Entrega& e);
Bytes encode(const Relatorio& r);
Bytes encode(const Submissao& s);

// Concatenated parts (IE 0x00 with an 8-bit reference, IE 0x08 with a 16-bit one), part 1 first.
// GSM 7-bit parts never split an escape pair; UCS2 parts split at code units, so a surrogate
// pair may straddle two parts as some phones send them.
struct Referencia {
    bool dezesseis_bits = false;
    std::uint16_t valor = 0;
};
std::vector<Bytes> encode_partes(const Entrega& base, const Referencia& ref);
// Whether the body fits one PDU without a header.
bool cabe_em_uma(const Corpo& corpo);

std::string hex(const Bytes& b);
std::optional<Bytes> from_hex(std::string_view hex);
// TPDU octets of a full PDU (without the service-centre address), as +CMGR/+CMGL report them.
std::size_t tpdu_length(const Bytes& pdu);
// TP-MTI of a full PDU: 0 DELIVER, 1 SUBMIT, 2 STATUS-REPORT (nullopt when too short).
std::optional<int> tipo_mensagem(const Bytes& pdu);

} // namespace sms::sim::pdu
