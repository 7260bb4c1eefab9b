#include "main/cli/comandos.hpp"

#include "config/fila_morta.hpp"
#include "config/instancia.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/servicos.hpp"
#include "plataforma/textos_sistema.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sms::cli {

namespace {

// SMS the panel kept refusing wait in a folder of their own: say so above the raw state.
std::uint64_t refused_count(const std::string& state) {
    auto j = nlohmann::json::parse(state, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) {
        return 0;
    }
    auto it = j.find("filaRecusada");
    return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Which agent holds the data folder now; nothing when none runs.
void print_running_agent(const Terminal& t, const std::optional<config::DonoAgente>& dono) {
    if (!dono) {
        return;
    }
    t.out(dono->modo == config::ModoAgente::Servico
              ? std::string("Agente: rodando como serviço\n")
              : "Agente: rodando em primeiro plano, PID " + std::to_string(dono->pid) + "\n");
}

} // namespace

Result<> cmd_status(const Terminal& t) {
    // An administrator's status secures an existing folder before reading it (it creates
    // none). A standard user cannot, and the folder then shuts them out: they still get the
    // service state.
    bool secured = true;
    std::error_code ec;
    if (std::filesystem::is_directory(config::data_dir(), ec)) {
        secured = config::secure_data_dir().has_value();
    }
    auto state = os::read_file(config::state_path());
    if (!state && !secured) {
        t.out("Serviço: " + os::query_service_state(kServiceName) + "\n");
        t.out("Sem acesso ao estado do agente: " + std::string(os::host_texts().to_see_state) +
              " para vê-lo.\n");
        return {};
    }
    const auto dono = config::running_agent();
    if (!state && !dono) {
        // The agent never ran here: the service is not worth asking about.
        t.out("Sem estado ainda: o agente não rodou nesta máquina.\n");
        return {};
    }
    t.out("Serviço: " + os::query_service_state(kServiceName) + "\n");
    print_running_agent(t, dono);
    if (!state) {
        t.out("Sem estado ainda: o agente está iniciando.\n");
        return {};
    }
    if (auto n = refused_count(*state); n > 0) {
        // Both kinds wait in one folder; a retired chipeira's SMS were never refused.
        const auto unlinked =
            std::min<std::uint64_t>(n, config::count_dead_letters_unlinked(config::queue_dir()));
        if (n > unlinked) {
            t.out("SMS recusados pelo painel: " + std::to_string(n - unlinked) +
                  " (guardados na pasta \"recusadas\" da fila)\n");
        }
        if (unlinked > 0) {
            t.out("SMS de chipeira desvinculada, não entregues: " + std::to_string(unlinked) +
                  " (guardados na pasta \"recusadas\" da fila)\n");
        }
    }
    t.out(*state + "\n");
    return {};
}

} // namespace sms::cli
