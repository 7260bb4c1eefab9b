#pragma once
// Unsolicited lines: what a module sends on its own, at any moment, also in the middle of the
// reply to a command. They are never part of a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sms::at {

// A message stored and announced: `+CMTI: "SM",3` (blanks allowed around the comma).
struct AvisoSms {
    std::string memoria; // "SM", "ME", "MT", ...
    std::uint32_t indice = 0;

    bool operator==(const AvisoSms&) const = default;
};

enum class TipoAviso {
    Nenhum,       // an ordinary line of a reply
    Sms,          // +CMTI / +CDSI with storage and index
    Reinicio,     // the module has just started (its settings are back to their defaults)
    Outro,        // signal, mode, registration, ring: nothing to do
    Entrega,      // +CMT: an SMS delivered straight to the terminal; its PDU is the next line
    Relatorio,    // +CDS: a status report delivered straight; its PDU is the next line
    Difusao,      // +CBM: a cell broadcast; its PDU is the next line (dropped)
    MemoriaCheia, // ^SMMEMFULL, ^SMGO: 2
};

struct Aviso {
    TipoAviso tipo = TipoAviso::Nenhum;
    AvisoSms sms; // when tipo is Sms
};

// The line is already trimmed, as the channel takes it.
Aviso classify_unsolicited(std::string_view line);

} // namespace sms::at
