#include "main/cli/comandos.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/servicos.hpp"

namespace sms::cli {

Result<> cmd_status(const Terminal& t) {
    auto state = os::read_file(config::state_path());
    if (!state) {
        // The agent never ran here: the service is not worth asking about.
        t.out("Sem estado ainda: o agente não rodou nesta máquina.\n");
        return {};
    }
    t.out("Serviço: " + os::query_service_state(kServiceName) + "\n");
    t.out(*state + "\n");
    return {};
}

} // namespace sms::cli
