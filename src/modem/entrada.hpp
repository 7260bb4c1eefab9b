#pragma once
// SMS intake in PDU mode: each stored message from the SIM into the queue, and only then off
// the SIM. Parts of long SMS wait on disk (config/partes) until their message is whole, or for
// at most kEsperaPartes, and are then queued as one SMS.

#include "at/canal.hpp"
#include "at/relogio.hpp"
#include "config/fila.hpp"
#include "modem/porta.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sms::modem {

class Entrada {
public:
    // An incomplete long SMS is queued with what it has after this long.
    static constexpr std::chrono::minutes kEsperaPartes{5};

    // Parts of this port's chipeira and port already on disk (from before a restart) start
    // their wait now.
    Entrada(const ContextoPorta& ctx, std::shared_ptr<at::Relogio> relogio);

    // AT+CMGR of one announced message (from its storage when that is not the SIM's),
    // then as below. A message the queue refuses stays on the SIM (a warning, and success: the
    // next full read tries again).
    at::ResultadoAt<> read_one(at::CanalAt& canal, const at::AvisoSms& aviso);
    // AT+CMGL=4 and every listed message; the first error stops it.
    at::ResultadoAt<> read_all(at::CanalAt& canal);
    // Queues the long SMS whose wait is over. Never fails: a refused write is tried again later.
    void flush_expired();
    // When the first waiting long SMS is due (none waiting: nullopt).
    std::optional<at::Relogio::Instante> next_expiry() const;

private:
    enum class Desfecho { Apagar, Manter };
    // Decodes one PDU and queues what it holds; whether the message may leave the SIM now.
    Desfecho take_pdu(std::uint32_t index, std::string_view hex);
    Desfecho take_part(const config::OrigemSms& origem, std::string_view hex,
                       const std::string& grupo, std::uint32_t sequencia, std::uint32_t total);
    // Joins what the group has (gaps as "[…]") and queues it; false when the queue refused.
    bool queue_group(const std::string& grupo, std::uint32_t total);
    at::ResultadoAt<> delete_message(at::CanalAt& canal, std::uint32_t index);
    config::OrigemSms origin() const;

    const ContextoPorta& ctx_;
    std::shared_ptr<at::Relogio> relogio_;
    const std::string label_;
    struct Espera {
        at::Relogio::Instante desde;
        std::uint32_t total = 0;
    };
    std::map<std::string, Espera> esperando_; // groups with parts on disk
    // Messages already queued whose parts may still be read again (a failed AT+CMGD): a
    // bounded memory, oldest first.
    std::deque<std::string> concluidos_;
    std::set<std::string> relatorios_; // status reports already logged
};

} // namespace sms::modem
