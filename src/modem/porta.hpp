#pragma once
// One port of a chipeira as the modem side sees it: its status record, shared with the cloud
// side, and what its task needs to know.

#include "config/notificacao.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sms::modem {

// What the task knows about its slot; readers get copies.
struct EstadoPorta {
    std::optional<std::string> numero; // AT+CNUM, at each initialisation
    std::optional<std::string> imsi;   // AT+CIMI, at each initialisation
    std::optional<std::string> operadora;
    std::optional<std::string> erro; // last failure, for display
    std::optional<std::uint32_t> csq;
    std::optional<std::uint32_t> creg;
    bool presente = false;  // a module answered AT at least once since the start; never cleared
    bool conectada = false; // the port is open and the task works with the module
    bool simPronto = false; // READY at the last initialisation
    // The settings the module accepted at the last initialisation ("2,1,0,0,0" and
    // AT+CPMS="SM","SM"); absent when it refused them. A restart check compares against them.
    std::optional<std::string> cnmi;
    std::optional<std::string> cpms;

    bool operator==(const EstadoPorta&) const = default;
};

// The shared record: its own lock, held only to copy or to apply one update.
class RegistroPorta {
public:
    EstadoPorta copia() const {
        std::lock_guard lock(mutex_);
        return estado_;
    }
    template <class F> void atualizar(F&& f) {
        std::lock_guard lock(mutex_);
        f(estado_);
    }

private:
    mutable std::mutex mutex_;
    EstadoPorta estado_;
};

// Where received SMS go: the queue folder and the notification that wakes the cloud task.
struct ContextoEntrada {
    std::filesystem::path fila;
    std::shared_ptr<config::Notificacao> despertar;
};

// The long waits of the task, shorter in tests.
struct LimitesModem {
    // A module may answer its first AT this late (booting): AT is tried again until then.
    std::chrono::milliseconds primeira_resposta{5000};
    // AT+CMGL: this much silence ends it; entries that keep arriving keep it going up to
    // listagem in all (a full SIM on a slow module).
    std::chrono::seconds listagem_pausa{15};
    std::chrono::seconds listagem{120};
};

// Given by the supervisor when it starts the task of one port.
struct ContextoPorta {
    std::string chave; // chipeira key ("manual" for fixed ports)
    std::string porta; // COM7 (a device path on Linux)
    std::uint32_t slot = 0;
    std::uint32_t baud = 115200;
    std::uint32_t poll_seconds = 20;
    std::shared_ptr<RegistroPorta> estado;
    ContextoEntrada entrada;
    LimitesModem limites;
};

// "Porta3 COM7": the prefix of every log line of the port.
std::string slot_label(std::uint32_t slot, std::string_view porta);

} // namespace sms::modem
