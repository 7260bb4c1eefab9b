#include "config/pasta_dados.hpp"
#include "main/agente.hpp"
#include "main/cli/comandos.hpp"
#include "main/registro_log.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/interrupcao.hpp"
#include "plataforma/textos_sistema.hpp"

namespace sms::cli {

Result<> cmd_executar(const Terminal& t) {
    // Before any thread exists, so that every later thread leaves Ctrl+C to the watcher.
    std::stop_source stop;
    os::stop_on_interrupt(stop);
    if (os::host_texts().announce_log_folder) {
        t.out("Log: arquivos diários em " + os::path_to_utf8(config::logs_dir()) +
              " (e uma cópia aqui no terminal). Ctrl+C para parar.\n");
    }
    auto guard = registro::setup_logging(true);
    if (!guard) {
        return fail(guard.error());
    }
    return agente::run_agent(stop.get_token(), config::ModoAgente::Executar);
}

} // namespace sms::cli
