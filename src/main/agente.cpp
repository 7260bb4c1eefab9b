#include "main/agente.hpp"

#include "config/configuracao.hpp"
#include "config/notificacao.hpp"
#include "config/pasta_dados.hpp"
#include "main/supervisor.hpp"
#include "nuvem/sincronizacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/energia.hpp"
#include "plataforma/limites.hpp"
#include "plataforma/registro.hpp"

#include <mutex>
#include <optional>
#include <thread>

namespace sms::agente {

Result<> run_agent(std::stop_token stop, config::ModoAgente modo) {
    // Hundreds of ports need more descriptors than the usual soft limit allows.
    if (auto lim = os::raise_descriptor_limit(); !lim) {
        log::core().warn("não consegui elevar o limite de arquivos abertos: {}",
                         lim.error().message);
    } else if (*lim && (*lim)->depois != (*lim)->antes) {
        log::core().debug("limite de arquivos abertos: {} -> {}", (*lim)->antes, (*lim)->depois);
    }
    // Its rights first: the configuration is read from it and secrets are written into it.
    if (auto secured = config::secure_data_dir(); !secured) {
        return fail(secured.error());
    }
    // Before anything is published: a second agent would show this folder's ports as absent.
    auto instancia = config::take_instance_lock(modo);
    if (!instancia) {
        return fail(instancia.error());
    }
    auto cfg = config::load_config();
    if (!cfg) {
        return fail(cfg.error());
    }
    if (auto made = os::create_dirs(config::queue_dir()); !made) {
        return fail(made.error());
    }
    auto despertar = std::make_shared<config::Notificacao>();
    log::core().info("agente 1.0.0 iniciado");

    auto lista = std::make_shared<ListaChipeiras>();

    // The run ends when asked from outside or when the supervisor fails (no thread for a
    // modem task): both end the cloud task through this one source.
    std::stop_source fim;
    std::stop_callback repassa(stop, [&] { fim.request_stop(); });
    std::mutex falha_mutex;
    std::optional<Error> falha;

    OpcoesSupervisor os_;
    os_.config = *cfg;
    os_.entrada = modem::ContextoEntrada{config::queue_dir(), despertar};
    Supervisor supervisor(std::move(os_), lista);
    std::jthread descoberta([&](std::stop_token) {
        if (auto r = supervisor.run(fim.get_token()); !r) {
            std::lock_guard lock(falha_mutex);
            falha = r.error();
            fim.request_stop();
        }
    });

    nuvem::OpcoesSincronizacao opcoes;
    opcoes.chipeiras = [lista] { return lista->views(); };
    opcoes.despertar = despertar.get();
    if (modo == config::ModoAgente::Servico && cfg->keepAwake) {
        // The service is what a PC left alone runs; `executar` is someone at the terminal.
        opcoes.manter_acordado = os::keep_system_awake;
    }
    nuvem::TarefaSincronizacao nuvem(std::move(opcoes));
    nuvem.executar(fim.get_token());

    fim.request_stop();
    descoberta.join();
    std::lock_guard lock(falha_mutex);
    if (falha) {
        return fail(*falha);
    }
    return {};
}

} // namespace sms::agente
