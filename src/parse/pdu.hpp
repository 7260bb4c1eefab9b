#pragma once
// SMS PDUs as the module lists them in PDU mode (3GPP TS 23.040 / 23.038): the decoder of one
// PDU in hexadecimal, and the joiner of the parts of a long SMS. Pure code: every input gives a
// received SMS, another message type or an error text; every text is valid UTF-8.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sms::parse {

enum class Alfabeto { Gsm7, Oito, Ucs2 };

// Concatenation header (element 0x00: 8-bit reference, 0x08: 16-bit reference).
struct ParteConcatenada {
    std::uint16_t referencia = 0;
    bool referencia16 = false;
    std::uint8_t total = 0;
    std::uint8_t sequencia = 0;

    bool operator==(const ParteConcatenada&) const = default;
};

// SMS-DELIVER.
struct SmsRecebido {
    std::string de;    // "+5511...", national digits as sent, or the decoded alphanumeric name
    std::string data;  // service-centre time stamp as "24/05/01,12:34:56-12" (quarter hours)
    std::string texto; // UTF-8, exactly as sent (for one part: that part's text)
    Alfabeto alfabeto = Alfabeto::Gsm7;
    std::vector<std::uint8_t> dados_ucs2;  // user data after the header when Ucs2 (for joining)
    std::optional<ParteConcatenada> parte; // present when the message is one part of several
    std::vector<std::uint8_t> tpdu;        // the TPDU (service-centre address removed)
    std::uint8_t pid = 0;                  // protocol identifier, as sent
    std::uint8_t dcs = 0;                  // data coding scheme, as sent
    std::optional<std::uint8_t> classe;    // message class 0..3 when the scheme gives one
    bool truncado = false;                 // the UDL claimed more than the PDU holds

    bool operator==(const SmsRecebido&) const = default;
};

// SMS-STATUS-REPORT: a delivery report for a message this SIM sent.
struct RelatorioEstado {
    std::string destinatario;
    std::uint8_t referencia = 0;
    std::uint8_t estado = 0;

    bool operator==(const RelatorioEstado&) const = default;
};

// SMS-SUBMIT kept in storage (an outgoing message): never queued, never deleted.
struct SmsEnviado {
    bool operator==(const SmsEnviado&) const = default;
};

using PduLido = std::variant<SmsRecebido, RelatorioEstado, SmsEnviado>;

struct OpcoesPdu {
    bool sem_smsc = false;        // the line holds the TPDU alone, no service-centre field
    bool ate_onde_houver = false; // a UDL past the end: decode the user data that is there
};

// Decodes the PDU line of a +CMGR / +CMGL reply (service-centre address first unless
// sem_smsc; hex digits of either case, nothing else). The error text is in Portuguese and says
// what is wrong: odd or non-hex digits, a field cut short, a UDL past the end (unless
// ate_onde_houver, which keeps the text up to the end of the PDU and sets `truncado`; a header
// that the end cuts off is refused even then), a header past the UDL, a reserved message type,
// compressed text. Header elements not used here are skipped; a concatenation element with a
// count or sequence of 0, or a sequence past the count, is ignored; a header whose last element
// runs past its length is ignored whole, and the text after it still read. Octets after the
// user data are ignored (the TPDU keeps them).
std::expected<PduLido, std::string> decode_pdu(std::string_view hex, OpcoesPdu opcoes = {});

enum class TipoPdu { Deliver, Submit, RelatorioEstado, Reservado };

// The message-type bits of the first TPDU octet (TS 23.040 §9.2.3.1), read before any other
// decoding: nullopt when the hex is too short or not hex up to that octet (or, with a
// service-centre field, when its length octet is over 11, which no PDU has).
std::optional<TipoPdu> pdu_type(std::string_view hex, bool sem_smsc = false);

// One stored part of a long SMS, as the joiner needs it.
struct ParteLida {
    std::uint8_t sequencia = 0;
    Alfabeto alfabeto = Alfabeto::Gsm7;
    std::string texto;                    // the part's decoded text
    std::vector<std::uint8_t> dados_ucs2; // the part's raw UCS2 bytes when alfabeto is Ucs2
};

// The parts in sequence order (1..total), "[…]" in place of each missing one. A sequence seen
// twice counts once; sequences outside 1..total are ignored. Consecutive UCS2 parts are joined
// as code units before decoding, so a surrogate pair split across two parts survives.
std::string join_parts(std::uint8_t total, std::vector<ParteLida> partes);

} // namespace sms::parse
