#include "main/cli/comandos.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/servicos.hpp"

#include <filesystem>
#include <system_error>

namespace sms::cli {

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
        t.out("Sem acesso ao estado do agente: rode como administrador para vê-lo.\n");
        return {};
    }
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
