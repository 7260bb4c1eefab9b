#include "main/agente.hpp"

#include "config/configuracao.hpp"
#include "config/notificacao.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/sincronizacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/registro.hpp"

namespace sms::agente {

Result<> run_agent(std::stop_token stop) {
    auto cfg = config::load_config();
    if (!cfg) {
        return fail(cfg.error());
    }
    if (auto made = os::create_dirs(config::queue_dir()); !made) {
        return fail(made.error());
    }
    config::Notificacao despertar;
    log::core().info("agente 1.0.0 iniciado");

    nuvem::OpcoesSincronizacao opcoes;
    opcoes.despertar = &despertar;
    nuvem::TarefaSincronizacao nuvem(std::move(opcoes));
    nuvem.executar(stop);
    return {};
}

} // namespace sms::agente
