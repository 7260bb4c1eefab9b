#pragma once
// The chipeiras the agent knows and the discovery loop that finds them: the fixed ports of
// config.json as one chipeira "manual", or detection every 15 s. Every new chipeira gets one
// modem task per port; a known chipeira keeps its tasks when unplugged.

#include "at/relogio.hpp"
#include "config/configuracao.hpp"
#include "config/deteccao.hpp"
#include "modem/porta.hpp"
#include "nuvem/sincronizacao.hpp"
#include "plataforma/erro.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sms::agente {

struct PortaConhecida {
    std::string nome; // COM7
    std::uint32_t slot = 0;
    std::shared_ptr<modem::RegistroPorta> estado;
};

struct ChipeiraConhecida {
    std::string chave;
    std::vector<PortaConhecida> portas; // slot order
};

// Written by the supervisor only; read (copied) by the cloud task. Entries are only added.
class ListaChipeiras {
public:
    void add(std::shared_ptr<const ChipeiraConhecida> c);
    bool contains(const std::string& chave) const;
    bool empty() const;
    // `detectada` of every entry = whether its key was detected in this round.
    void mark_detected(const std::set<std::string>& chaves);
    // Copies for the cloud task: the list under its lock, then each record under its own.
    std::vector<nuvem::ChipeiraVista> views() const;

private:
    struct Item {
        std::shared_ptr<const ChipeiraConhecida> chipeira;
        bool detectada = true;
    };
    mutable std::mutex mutex_;
    std::vector<Item> itens_;
};

struct OpcoesSupervisor {
    config::Config config;
    modem::ContextoEntrada entrada;
    // Gets the run's stop so a detection under way ends with it.
    std::function<std::vector<config::ChipeiraDetectada>(std::stop_token)> detectar =
        [](std::stop_token stop) { return config::detect_chipeiras(std::move(stop)); };
    std::chrono::milliseconds intervalo{15'000};
    std::shared_ptr<at::Relogio> relogio = at::relogio_real(); // for the port tasks
};

class Supervisor {
public:
    Supervisor(OpcoesSupervisor opcoes, std::shared_ptr<ListaChipeiras> lista);
    ~Supervisor(); // stops and joins every port task

    // The fixed ports once, or detection rounds until stop is requested.
    Result<> run(std::stop_token stop);

private:
    Result<> start_chipeira(const std::string& chave, const std::vector<std::string>& portas);

    OpcoesSupervisor opcoes_;
    std::shared_ptr<ListaChipeiras> lista_;
    std::vector<std::jthread> tarefas_;
    bool avisou_vazia_ = false;
};

} // namespace sms::agente
