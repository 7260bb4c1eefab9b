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

    // A PDU that fails to decode stays on the SIM and is read again; it goes to the queue as
    // hexadecimal only after this many failed reads of the same bytes, over two polls at least.
    static constexpr int kLeiturasAteDesistir = 3;

    // The storage the module reads from and the AT+CPMS that selects it again ("SM" and
    // AT+CPMS="SM","SM","SM" until the task has chosen from what the module lists).
    void set_storage(std::string memoria, std::string comando);
    // The AT+CMGL listing: its silence limit and its cap while entries keep arriving.
    void set_listing_limits(std::chrono::seconds pausa, std::chrono::seconds maximo);

    // AT+CMGR of one announced message (from its storage when that is not the read storage),
    // then as below. A message the queue refuses stays on the SIM (a warning, and success: the
    // next full read tries again).
    at::ResultadoAt<> read_one(at::CanalAt& canal, const at::AvisoSms& aviso);
    // AT+CMGL=4 and every listed message. A failing AT+CMGD skips that index for this read
    // (logged once) and the others go on; a failed listing or an I/O error ends it.
    at::ResultadoAt<> read_all(at::CanalAt& canal);
    // Messages the last full read left on the SIM (outgoing, unreadable, undeletable).
    std::size_t left_on_sim() const { return restantes_; }
    // An SMS the module delivered straight (+CMT): queued, and only then acknowledged with
    // AT+CNMA when `confirmar` (AT+CSMS service 1). It exists nowhere else: a refused queue
    // write is an error in the log, and no acknowledgement (the network delivers it again).
    // A status report (+CDS) is only acknowledged.
    at::ResultadoAt<> take_delivered(at::CanalAt& canal, const at::EntregaDireta& entrega,
                                     bool confirmar);
    // Queues the long SMS whose wait is over. Never fails: a refused write is tried again later.
    void flush_expired();
    // When the first waiting long SMS is due (none waiting: nullopt).
    std::optional<at::Relogio::Instante> next_expiry() const;

private:
    enum class Desfecho { Apagar, Manter };
    // Decodes one PDU and queues what it holds; whether the message may leave the SIM now.
    // `tamanho`: the TPDU length its header announced. `direta`: it cannot be read again.
    Desfecho take_pdu(std::uint32_t index, std::string_view hex,
                      std::optional<std::uint32_t> tamanho, bool direta = false);
    // The undecodable PDU as hexadecimal, for a person to read.
    Desfecho queue_raw(std::uint32_t index, std::string_view hex, const std::string& motivo);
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
    std::string memoria_ = "SM";
    std::string cpms_ = "AT+CPMS=\"SM\",\"SM\",\"SM\"";
    std::chrono::seconds listagem_pausa_{15};
    std::chrono::seconds listagem_maximo_{120};
    // Failed reads of one PDU (its bytes): how many, and in which full reads.
    struct Falhas {
        int leituras = 0;
        std::set<std::uint64_t> rondas;
    };
    std::map<std::string, Falhas> falhas_;
    std::uint64_t ronda_ = 0;           // full reads so far
    std::set<std::uint32_t> nao_apaga_; // indexes whose AT+CMGD failed (logged once)
    std::size_t restantes_ = 0;
};

} // namespace sms::modem
