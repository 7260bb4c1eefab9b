#pragma once
// estado.json: what the running agent sees, for the status command and the assistant.
// Written only by the cloud synchronisation task, once per cycle, from plain copies.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sms::config {

// A copy of one port's status record, taken under its lock.
struct PortaEstado {
    std::uint32_t slot = 0; // from 1
    std::string porta;      // e.g. COM7
    bool presente = false;
    bool conectada = false;
    bool simPronto = false;
    std::optional<std::uint32_t> csq;
    std::optional<std::uint32_t> creg;
    std::optional<std::string> erro;
    std::optional<std::string> numero;
};

// From the chipeira's credential; absent when it is not linked.
struct VinculoEstado {
    std::string chipeiraId;
    std::int64_t vinculadaEm = 0; // ms since the Unix epoch
};

struct ChipeiraEstado {
    std::string chave;
    bool detectada = false;
    std::optional<VinculoEstado> vinculo;
    std::string nuvem;               // see cloud_status_text
    std::vector<PortaEstado> portas; // slot order
    // recebidoEm of the newest SMS this run has queued or delivered for it; the key
    // "ultimoSmsEm" is written only when there is one.
    std::optional<std::string> ultimoSmsEm;
};

struct EstadoAgente {
    std::chrono::system_clock::time_point atualizadoEm;
    std::vector<ChipeiraEstado> chipeiras; // the order the agent keeps them
    std::uint64_t filaPendente = 0;        // entries the queue listing returns
    std::uint64_t filaRecusada = 0;        // SMS moved aside after the panel kept refusing them
};

// "aguardando código" when not linked; else the last failure text of its cloud link when
// there is one; else "conectando" until the first success, then "ok".
std::string cloud_status_text(bool linked, const std::optional<std::string>& last_error,
                              bool had_success);

// The file's text: pretty JSON, two-space indent, keys in byte order at every level, no
// line break at the end.
std::string state_json(const EstadoAgente& estado);

// Writes "estado.tmp" beside "estado.json" and renames it over; any failure is silent (the
// previous file stays, the next cycle tries again).
void write_state(const EstadoAgente& estado);

} // namespace sms::config
