// A queued SMS with every field a queue test does not care about filled in alike.
#pragma once

#include "config/fila.hpp"

#include <cstdint>
#include <string>

namespace sms::test {

inline config::SmsPendente sms_record(std::string id, std::string texto = "oi",
                                      std::uint32_t slot = 1, std::string porta = "COM7") {
    config::SmsPendente s;
    s.id = std::move(id);
    s.chipeira = "00a1b2c3d4e5f607";
    s.slot = slot;
    s.porta = std::move(porta);
    s.texto = std::move(texto);
    s.recebidoEm = "2026-03-01T14:05:09.120Z";
    return s;
}

} // namespace sms::test
