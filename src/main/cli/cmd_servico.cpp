#include "main/cli/comandos.hpp"
#include "main/registro_log.hpp"
#include "servico/execucao.hpp"

namespace sms::cli {

Result<> cmd_servico(const Terminal&) {
    auto guard = registro::setup_logging(false);
    if (!guard) {
        return fail(guard.error());
    }
    return servico::run_service_dispatcher();
}

} // namespace sms::cli
