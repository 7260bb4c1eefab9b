#include "main/agente.hpp"
#include "main/cli/comandos.hpp"
#include "main/registro_log.hpp"
#include "plataforma/interrupcao.hpp"

namespace sms::cli {

Result<> cmd_executar(const Terminal&) {
    // Before any thread exists, so that every later thread leaves Ctrl+C to the watcher.
    std::stop_source stop;
    os::stop_on_interrupt(stop);
    auto guard = registro::setup_logging(true);
    if (!guard) {
        return fail(guard.error());
    }
    return agente::run_agent(stop.get_token(), config::ModoAgente::Executar);
}

} // namespace sms::cli
