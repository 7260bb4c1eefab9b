#include "main/registro_log.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/registro.hpp"
#include "plataforma/sistema.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace sms::registro {

GuardaRegistro::GuardaRegistro(std::shared_ptr<SaidaArquivoDiario> arquivo)
    : arquivo_(std::move(arquivo)) {}

GuardaRegistro::~GuardaRegistro() {
    if (!arquivo_) {
        return; // moved from
    }
    log::set_level_rule({});
    log::set_sinks({});
    arquivo_->close();
}

Result<GuardaRegistro> setup_logging(OpcoesRegistro opcoes) {
    // Without the folder the lines are lost, but the agent still runs. A data folder that is
    // not ours gets no lines at all: they would land wherever it leads.
    bool to_file = true;
    if (opcoes.pasta == config::logs_dir()) {
        to_file = config::secure_data_dir().has_value(); // the logs folder inherits its rights
    }
    if (to_file) {
        (void)os::create_dirs(opcoes.pasta);
    }

    FiltroLog filtro = FiltroLog::padrao();
    if (opcoes.filtro && !std::ranges::all_of(*opcoes.filtro, [](unsigned char c) {
            return std::isspace(c) != 0;
        })) {
        std::vector<std::string> avisos;
        filtro = FiltroLog::parse(*opcoes.filtro, avisos);
        for (const auto& a : avisos) {
            if (opcoes.erro) {
                opcoes.erro(a + "\n");
            }
        }
    }

    auto arquivo = std::make_shared<SaidaArquivoDiario>(SaidaArquivoDiario::Opcoes{
        opcoes.pasta, filtro, opcoes.relogio, opcoes.erro, kMaxLinhasNaFila});
    try {
        arquivo->start();
    } catch (const std::system_error& e) {
        return fail(Error("failed to spawn the non-blocking log worker thread", {e.what()}));
    }

    std::vector<spdlog::sink_ptr> sinks;
    if (to_file) {
        sinks.push_back(arquivo);
    }
    if (opcoes.terminal) {
        sinks.push_back(
            std::make_shared<SaidaTerminal>(filtro, !opcoes.sem_cores, std::move(opcoes.saida)));
    }
    log::set_sinks(std::move(sinks));
    log::set_level_rule([filtro](std::string_view alvo) { return filtro.nivel_para(alvo); });
    return GuardaRegistro(std::move(arquivo));
}

Result<GuardaRegistro> setup_logging(bool terminal) {
    OpcoesRegistro o;
    o.terminal = terminal;
    o.pasta = config::logs_dir();
    o.filtro = os::get_env(kVariavelFiltro);
    // Colour codes only where they are drawn: never into files or pipes, never with NO_COLOR
    // (which also leaves the console's mode alone).
    o.sem_cores = os::no_color_requested(os::get_env("NO_COLOR")) || !os::stdout_takes_colour();
    o.saida = [](std::string_view s) { os::write_stdout(s); };
    o.erro = [](std::string_view s) { os::write_stderr(s); };
    return setup_logging(std::move(o));
}

} // namespace sms::registro
